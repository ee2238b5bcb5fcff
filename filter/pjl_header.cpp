// The PJL job header (the job's identity, its settings as PJL variables and
// the switch to the PWG raster language) and the PJL footer.
#include "pjl_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_stream.h"
#include "pjl_text.h"

namespace {

// Turns a job's options and environment values into the lines of text that go before and after its
// raster data. Small tables map the options' inner numbers to printer words, and a lookup that
// finds nothing returns null so that the header can put in a default. The header and footer build
// their lines from pieces through a thin writer, which passes them to PjlWrite and so straight to
// the sink, outside the gzip member. The header must therefore be written before the deflate
// stream is set up, and the footer after it is finished.
struct WordEntry {
    int16_t nInnerValue;
    const char* pszWord;
};

// Paper word by the inner value of PageSize; anything else is LETTER. Value
// 35 has no item but keeps its word.
constexpr WordEntry kPaperWords[] = {
    {1, "LETTER\n"},
    {5, "LEGAL\n"},
    {7, "EXECUTIVE\n"},
    {9, "A4\n"},
    {11, "A5\n"},
    {13, "B5\n"},
    {14, "FOLIO\n"},
    {20, "COM10\n"},
    {27, "DL\n"},
    {28, "C5\n"},
    {34, "JISB5\n"},
    {35, "B6\n"},
    {37, "MONARCH\n"},
    {43, "POSTCARD\n"},
    {61, "A5L\n"},
    {69, "JISB6\n"},
    {70, "A6\n"},
    {73, "JENVCHOU3\n"},
    {74, "A4SHORT\n"},
    {75, "ROC16K\n"},
    {76, "SIXTEENK184X260\n"},
    {77, "SIXTEENK195X270\n"},
    {78, "MEXICANLEGAL\n"},
    {79, "INDIALEGAL\n"},
    {91, "ENVYOU4\n"},
    {261, "P3X5\n"},
};

// Media word by the inner value of MediaType; anything else is REGULAR.
// Value 4 has no item but keeps its word.
constexpr WordEntry kMediaWords[] = {
    {0, "REGULAR\n"},   {1, "THIN\n"},   {2, "THICK\n"},     {3, "THICK2\n"},  {4, "REGULAR\n"},
    {5, "RECYCLED\n"},  {6, "BOND\n"},   {7, "ENVELOPES\n"}, {8, "ENVTHIN\n"}, {9, "ENVTHICK\n"},
    {10, "POSTCARD\n"}, {11, "LABEL\n"}, {12, "GLOSSY\n"},
};

// Tray word by the inner value of InputSlot (7, Manual, has none); anything
// else is AUTO.
constexpr WordEntry kTrayWords[] = {
    {0, "AUTO\n"},  {1, "TRAY1\n"}, {2, "TRAY2\n"},  {3, "TRAY3\n"},
    {4, "TRAY4\n"}, {5, "TRAY5\n"}, {6, "MPTRAY\n"},
};
// Has no row in the tray table, so a plain lookup would end as AUTO; WritePjlHeader tests for it
// first.
constexpr int16_t kManualSlot = 7;

// The defaults end in a line feed like the table words, because the word completes a line whose
// prefix is already written.
constexpr char kDefaultPaperWord[] = "LETTER\n";
constexpr char kDefaultMediaWord[] = "REGULAR\n";
constexpr char kDefaultTrayWord[] = "AUTO\n";

// Scans from the top and returns the first match, or null: in the paper table 9 gives "A4\n",
// while 2 gives null and ends as LETTER.
template <size_t N>
const char* FindWord(const WordEntry (&table)[N], int16_t nValue) {
    for (const WordEntry& entry : table)
        if (entry.nInnerValue == nValue) return entry.pszWord;
    return nullptr;
}

const char* WordOrDefault(const char* pszWord, const char* pszDefault) {
    return pszWord ? pszWord : pszDefault;
}

// The PJL text of one job, written piece by piece to its stream.
class PjlWriter {
public:
    // The stream is borrowed and must outlive the writer. Results of PjlWrite are dropped here
    // because a sink failure sticks in the stream, where OutputStreamFailed shows it.
    explicit PjlWriter(OutputStream* pStream) : m_pStream(pStream) {}

    // Needs a non-null string, since strlen reads it; table lookups go through WordOrDefault
    // first.
    void Put(const char* psz) { PjlWrite(m_pStream, psz, strlen(psz)); }

    void PutString(const std::string& text) { PjlWrite(m_pStream, text.data(), text.size()); }

    void PutUel() { PjlWrite(m_pStream, kPjlUel, kPjlUelLength); }

    // "<prefix>" followed by the value in double quotes and a line feed.
    void PutQuoted(const char* pszPrefix, const std::string& value) {
        Put(pszPrefix);
        Put("\"");
        PutString(value);
        Put("\"\n");
    }

    // The expanded line must stay under 50 bytes, because snprintf returns the full length even
    // when it cuts the text. The longest one here, DENSITYGREEN with -32768, takes 29.
    void PutNumber(const char* pszFormat, int16_t nValue) {
        char szLine[50];
        const int nLength = snprintf(szLine, sizeof(szLine), pszFormat, static_cast<int>(nValue));
        if (nLength > 0) PjlWrite(m_pStream, szLine, static_cast<size_t>(nLength));
    }

    void PutOnOff(const char* pszName, bool bOn) {
        Put(pszName);
        Put(bOn ? "ON\n" : "OFF\n");
    }

private:
    OutputStream* m_pStream;
};

}  // namespace

const char* FindPaperWord(int16_t nPaperSize) { return FindWord(kPaperWords, nPaperSize); }

const char* FindMediaWord(int16_t nMediaType) { return FindWord(kMediaWords, nMediaType); }

const char* FindTrayWord(int16_t nInputSlot) { return FindWord(kTrayWords, nInputSlot); }

void WritePjlHeader(OutputStream* pStream, const JobOptions* pOptions) {
    const JobOptions& o = *pOptions;
    PjlWriter w(pStream);
    w.PutUel();
    w.Put("@PJL \n");

    std::string password, owner, title;
    // With a password the job is stored as private under that key; without one, holding is
    // switched off explicitly.
    if (GetPjlEnvValue("PASSWORD", false, &password)) {
        w.Put("@PJL SET HOLD=STORE\n");
        w.Put("@PJL SET HOLDTYPE=PRIVATE\n");
        w.Put("@PJL SET HOLDKEY=");
        w.PutString(password);
        w.Put("\n");
    } else {
        w.Put("@PJL SET HOLD=OFF\n");
    }
    // Both values are fetched first because each fills two lines and the lines alternate. A
    // missing value drops both of its lines.
    const bool bOwner = GetPjlEnvValue("OWNER", true, &owner);
    const bool bTitle = GetPjlEnvValue("TITLE", true, &title);
    if (bOwner) w.PutQuoted("@PJL SET USERNAME=", owner);
    if (bTitle) w.PutQuoted("@PJL SET JOBNAME=", title);
    if (bOwner) w.PutQuoted("@PJL SET LOGINUSER=", owner);
    if (bTitle) w.PutQuoted("@PJL JOB NAME=", title);
    w.Put("@PJL SET STRINGCODESET=UTF8");
    w.Put("\n");

    w.Put("@PJL SET PAPER=");
    w.Put(WordOrDefault(FindPaperWord(o.nPaperSize), kDefaultPaperWord));

    // Mode 0 must stay the grey one here and in BuildPageHeader, which then declares 8 bits per
    // pixel. Any value but 0 and 2 prints in colour without COLORADAPT.
    if (o.nColorMode == 2) {
        w.Put("@PJL SET RENDERMODE=COLOR\n");
        w.Put("@PJL SET COLORADAPT=ON\n");
    } else if (o.nColorMode == 0) {
        w.Put("@PJL SET RENDERMODE=GRAYSCALE\n");
        w.Put("@PJL SET COLORADAPT=OFF\n");
    } else {
        w.Put("@PJL SET RENDERMODE=COLOR\n");
        w.Put("@PJL SET COLORADAPT=OFF\n");
    }
    w.Put(o.nTonerSave != 0 ? "@PJL SET ECONOMODE=ON\n" : "@PJL SET ECONOPRINT=OFF\n");
    w.PutOnOff("@PJL SET APTMODE=", o.nResolution == 2);
    // Values 1 and 2 both give ON; which of the two was chosen is not passed on here.
    w.PutOnOff("@PJL SET DUPLEX=", o.nDuplex == 1 || o.nDuplex == 2);

    w.Put("@PJL SET MEDIATYPE=");
    w.Put(WordOrDefault(FindMediaWord(o.nMediaType), kDefaultMediaWord));

    // Manual feed names no source tray; the other slots switch it off and name one.
    if (o.nInputSlot == kManualSlot) {
        w.Put("@PJL SET MANUALFEED=ON\n");
    } else {
        w.Put("@PJL SET MANUALFEED=OFF\n");
        w.Put("@PJL SET SOURCETRAY=");
        w.Put(WordOrDefault(FindTrayWord(o.nInputSlot), kDefaultTrayWord));
    }

    // Only the exact word OFF asks for the upper bin; the tray is compared,
    // never written, so it needs no cleaning.
    const char* pszOutputTray = getenv("OUTPUTTRAY");
    // An unset or empty variable writes no OUTBIN line at all.
    if (pszOutputTray && *pszOutputTray) {
        if (strcmp(pszOutputTray, "OFF") == 0) {
            w.Put("@PJL SET OUTBIN=UPPER\n");
            w.Put("@PJL SET FINISH=NONE\n");
        } else {
            w.Put("@PJL SET OUTBIN=AUTO\n");
        }
    }

    // One option drives two switches, so at most one is ON; for example, 2 gives OFF, then ON.
    w.PutOnOff("@PJL SET LESSPAPERCURL=", o.nImproveOutput == 1);
    w.PutOnOff("@PJL SET FIXINTENSITYUP=", o.nImproveOutput == 2);

    switch (o.nColorMatching) {
    case 3:
        w.Put("@PJL SET COLORMODE=AUTO\n");
        break;
    case 2:
        w.Put("@PJL SET COLORMODE=VIVID\n");
        break;
    case 1:
        w.Put("@PJL SET COLORMODE=NORMAL\n");
        break;
    default:
        w.Put("@PJL SET COLORMODE=NONE\n");
        break;
    }
    // With automatic colour (3) the manual adjustments are left out; NONE still sends them.
    if (o.nColorMatching != 3) {
        w.PutOnOff("@PJL SET IMPROVEGRAY=", o.nGray != 0);
        w.PutOnOff("@PJL SET UCRGCRFORIMAGE=", o.nEnhanceBlack != 0);
        w.PutNumber("@PJL SET BRIGHTNESS=%d\n", o.nBrightness);
        w.PutNumber("@PJL SET CONTRAST=%d\n", o.nContrast);
        w.PutNumber("@PJL SET DENSITYRED=%d\n", o.nRedKey);
        w.PutNumber("@PJL SET DENSITYGREEN=%d\n", o.nGreenKey);
        w.PutNumber("@PJL SET DENSITYBLUE=%d\n", o.nBlueKey);
    }
    w.Put("@PJL SET FIDELITY=TRUE\n");
    // Must stay the last line: the printer leaves PJL here and takes what follows as page data.
    w.Put("@PJL ENTER LANGUAGE=PWGRASTER\n");
}

// The first UEL ends the raster language so that the EOJ line is read as PJL. Without a title that
// line is dropped, but both UELs are still sent.
void WritePjlFooter(OutputStream* pStream) {
    PjlWriter w(pStream);
    w.PutUel();
    std::string title;
    if (GetPjlEnvValue("TITLE", true, &title)) {
        w.Put("@PJL EOJ NAME=\"");
        w.PutString(title);
        w.Put("\"\n");
    }
    w.PutUel();
    w.Put("\n");
}
