// The PJL job header and footer, byte for byte: the job's identity from the
// environment (cleaned of bytes PJL does not allow), the settings, and the
// words of every paper, media and tray item of the parameter table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "pjl_header.h"
#include "print_stream.h"
#include "qdfiletool.h"
#include "writer_harness.h"

namespace {

using namespace writertest;
using Lines = std::vector<std::string>;

// Opens the header and stands in the footer twice. The hex escape ends at the percent sign, which
// is no hex digit.
const std::string kUel = "\x1b%-12345X";

// The header of MakeOptions' settings with no environment.
const Lines kDefaultLines = {
    "@PJL ",
    "@PJL SET HOLD=OFF",
    "@PJL SET STRINGCODESET=UTF8",
    "@PJL SET PAPER=A4",
    "@PJL SET RENDERMODE=COLOR",
    "@PJL SET COLORADAPT=OFF",
    "@PJL SET ECONOPRINT=OFF",
    "@PJL SET APTMODE=ON",
    "@PJL SET DUPLEX=OFF",
    "@PJL SET MEDIATYPE=REGULAR",
    "@PJL SET MANUALFEED=OFF",
    "@PJL SET SOURCETRAY=AUTO",
    "@PJL SET LESSPAPERCURL=OFF",
    "@PJL SET FIXINTENSITYUP=OFF",
    "@PJL SET COLORMODE=AUTO",
    "@PJL SET FIDELITY=TRUE",
    "@PJL ENTER LANGUAGE=PWGRASTER",
};

// A case's header: the default lines with nReplaced lines, from the one that
// begins with key, replaced by the given lines.
struct HeaderCase {
    std::string name;
    // May be null, which leaves the options as MakeOptions gives them; the environment cases use
    // this.
    std::function<void(JobOptions&)> settings;
    std::vector<std::pair<const char*, const char*>> env;
    // Start of the default line to replace. If several lines match, Expected takes the first.
    std::string key;
    Lines replacement;
    // Counts default lines that drop out, not lines that go in: a password case drops one line and
    // inserts three.
    size_t nReplaced = 1;
};

// Builds the expected header in one pass. For the mono case the key matches the RENDERMODE line,
// the two given lines go in, and nSkip = 2 - 1 = 1 then drops the COLORADAPT line after it; the
// rest is copied.
Lines Expected(const HeaderCase& c) {
    Lines lines;
    bool bReplaced = false;
    size_t nSkip = 0;
    for (const std::string& line : kDefaultLines) {
        if (!bReplaced && line.compare(0, c.key.size(), c.key) == 0) {
            lines.insert(lines.end(), c.replacement.begin(), c.replacement.end());
            bReplaced = true;
            nSkip = c.nReplaced - 1;
        } else if (nSkip > 0) {
            --nSkip;
        } else {
            lines.push_back(line);
        }
    }
    // Catches a key with a typing error, which would otherwise look like a wrong header. It has to
    // be EXPECT, since ASSERT returns without a value and does not compile in a function that
    // returns Lines.
    EXPECT_TRUE(bReplaced) << "no default line begins with " << c.key;
    return lines;
}

std::string Join(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class PjlHeaderTest : public WriterTest {
protected:
    // Runs a job without pages; returns its output.
    std::string RunEmptyJob(const JobOptions& options) { return RunJob(options, {}).out; }

    // Runs each case as a job without pages and compares all the output before the gzip data, so
    // an additional, missing or misplaced line fails as well as a wrong one.
    void Check(const std::vector<HeaderCase>& cases) {
        for (const HeaderCase& c : cases) {
            SCOPED_TRACE(c.name);
            for (const auto& var : c.env) setenv(var.first, var.second, 1);
            JobOptions options = MakeOptions(10, 2);
            if (c.settings) c.settings(options);
            const std::string out = RunEmptyJob(options);
            // Unset straight after the run, so that the variables of one case do not reach the
            // next, nor the other tests of this process.
            for (const auto& var : c.env) unsetenv(var.first);
            const PwgJob job = DecodeJobOutput(out);
            EXPECT_EQ(out.substr(0, job.gzipOffset), kUel + Join(Expected(c)));
        }
    }
};

TEST_F(PjlHeaderTest, WithoutEnvironmentTheHeaderIsExactlyTheDefaultLines) {
    const std::string out = RunEmptyJob(MakeOptions(10, 2));
    const PwgJob job = DecodeJobOutput(out);
    EXPECT_EQ(out.substr(0, job.gzipOffset), kUel + Join(kDefaultLines));
    EXPECT_EQ(job.footer, kUel + kUel + "\n");
}

// An empty variable counts as unset. The control bytes tried here are dropped except the tab, and
// 0x7f stays. Quotes are dropped from the title, which stands between quotes, but kept in the
// password, which does not. With all three set, the lines of owner and title interleave: USERNAME,
// JOBNAME, LOGINUSER, JOB NAME. The case of OUTPUTTRAY matters: OFF gives UPPER and a FINISH line,
// off gives AUTO. The literal before "eve" is split because the hex escape would otherwise take in
// the e.
TEST_F(PjlHeaderTest, TheEnvironmentGivesTheJobIdentity) {
    Check({
        {"password",
         nullptr,
         {{"PASSWORD", "1234"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=1234"}},
        {"password keeps quotes, loses line ends",
         nullptr,
         {{"PASSWORD", "1\"2\r\n3"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=1\"23"}},
        {"empty password", nullptr, {{"PASSWORD", ""}}, "@PJL SET HOLD=OFF", {"@PJL SET HOLD=OFF"}},
        {"owner",
         nullptr,
         {{"OWNER", "alice"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=OFF", "@PJL SET USERNAME=\"alice\"", "@PJL SET LOGINUSER=\"alice\""}},
        {"title",
         nullptr,
         {{"TITLE", "Report 7"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=OFF", "@PJL SET JOBNAME=\"Report 7\"", "@PJL JOB NAME=\"Report 7\""}},
        {"empty title", nullptr, {{"TITLE", ""}}, "@PJL SET HOLD=OFF", {"@PJL SET HOLD=OFF"}},
        {"all three in order",
         nullptr,
         {{"PASSWORD", "9"}, {"OWNER", "bob"}, {"TITLE", "t"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=9",
          "@PJL SET USERNAME=\"bob\"", "@PJL SET JOBNAME=\"t\"", "@PJL SET LOGINUSER=\"bob\"",
          "@PJL JOB NAME=\"t\""}},
        {"title without quotes and line ends",
         nullptr,
         {{"TITLE", "a\"b\nc\rd"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=OFF", "@PJL SET JOBNAME=\"abcd\"", "@PJL JOB NAME=\"abcd\""}},
        {"an escape cannot open a new PJL context",
         nullptr,
         {{"TITLE", "x\x1b%-12345X@PJL SET HOLD=OFF\x01\x7f\tz"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=OFF", "@PJL SET JOBNAME=\"x%-12345X@PJL SET HOLD=OFF\x7f\tz\"",
          "@PJL JOB NAME=\"x%-12345X@PJL SET HOLD=OFF\x7f\tz\""}},
        {"owner and password cleaned of control bytes",
         nullptr,
         {{"OWNER",
           "\x1b"
           "eve\x02"},
          {"PASSWORD",
           "\x1b"
           "1\x1f"}},
         "@PJL SET HOLD=OFF",
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=1",
          "@PJL SET USERNAME=\"eve\"", "@PJL SET LOGINUSER=\"eve\""}},
        {"output tray OFF",
         nullptr,
         {{"OUTPUTTRAY", "OFF"}},
         "@PJL SET SOURCETRAY=",
         {"@PJL SET SOURCETRAY=AUTO", "@PJL SET OUTBIN=UPPER", "@PJL SET FINISH=NONE"}},
        {"output tray off in lower case",
         nullptr,
         {{"OUTPUTTRAY", "off"}},
         "@PJL SET SOURCETRAY=",
         {"@PJL SET SOURCETRAY=AUTO", "@PJL SET OUTBIN=AUTO"}},
        {"output tray empty",
         nullptr,
         {{"OUTPUTTRAY", ""}},
         "@PJL SET SOURCETRAY=",
         {"@PJL SET SOURCETRAY=AUTO"}},
    });
}

// The field of JobOptions that holds a list parameter's inner value.
using OptionField = int16_t JobOptions::*;

// One list parameter of the table and where its inner value goes.
struct WordParam {
    int32_t nIndex;
    const char* pszLine;  // the header line that carries the word
    // Returns the word with a line end behind it, or null for a value it does not know.
    const char* (*pfnFind)(int16_t);
    // A pointer to member, so one loop can set the paper, media or tray field through
    // options.*pnField.
    OptionField pnField;
};

const WordParam kWordParams[] = {
    {kPageSize, "@PJL SET PAPER=", FindPaperWord, &JobOptions::nPaperSize},
    {kMediaType, "@PJL SET MEDIATYPE=", FindMediaWord, &JobOptions::nMediaType},
    {kInputSlot, "@PJL SET SOURCETRAY=", FindTrayWord, &JobOptions::nInputSlot},
};

// The inner value of the tray item that writes MANUALFEED=ON and no SOURCETRAY line.
constexpr int16_t kManualSlot = 7;

bool IsPjlWord(const std::string& word) {
    // The size test comes first because back() on an empty string is undefined. It also refuses a
    // lone line end: "\n" has size 1, while "A4\n" passes.
    if (word.size() < 2 || word.back() != '\n') return false;
    return std::all_of(word.begin(), word.end() - 1,
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool IsItem(const ParamInfo& param, int16_t nValue) {
    // The value is compared as unsigned 16 bits, so -1 is looked up as 65535.
    for (int16_t i = 0; i < param.nItemCount; ++i)
        if (param.pnInnerValue[i] == static_cast<uint16_t>(nValue)) return true;
    return false;
}

// Every item a user can choose for paper, media and tray reaches the
// printer as a word of its own, never as the fallback of an unknown value.
TEST_F(PjlHeaderTest, EveryPaperMediaAndTrayItemHasAPjlWordOfItsOwn) {
    for (const WordParam& p : kWordParams) {
        const ParamInfo& param = g_RcInfo.pParamTable[p.nIndex];
        SCOPED_TRACE(param.pszName);
        // With no items the loop below would pass without checking anything.
        ASSERT_GT(param.nItemCount, 1);
        // Remembers which item took each word, to find two items that share one.
        std::map<std::string, std::string> itemByWord;
        for (int16_t i = 0; i < param.nItemCount; ++i) {
            const int16_t nValue = static_cast<int16_t>(param.pnInnerValue[i]);
            const std::string item = param.ppszRcValue[i];
            SCOPED_TRACE(item);
            JobOptions options = MakeOptions(10, 2);
            options.*p.pnField = nValue;
            const Lines lines = DecodeJobOutput(RunEmptyJob(options)).pjlLines;
            if (p.nIndex == kInputSlot && nValue == kManualSlot) {
                // Manual feed names no tray.
                EXPECT_EQ(std::count(lines.begin(), lines.end(), "@PJL SET MANUALFEED=ON"), 1);
                EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.compare(0, strlen(p.pszLine), p.pszLine) == 0;
                }));
                continue;
            }
            const char* pszWord = p.pfnFind(nValue);
            EXPECT_NE(pszWord, nullptr) << "inner value " << nValue << " falls back";
            if (!pszWord) continue;
            EXPECT_TRUE(IsPjlWord(pszWord)) << pszWord;
            // emplace leaves the map as it is when the word is there already, so second is false
            // and first still names the earlier item.
            const auto inserted = itemByWord.emplace(pszWord, item);
            EXPECT_TRUE(inserted.second)
                << pszWord << " also stands for " << inserted.first->second;
            // Cuts the line end off the word, since the decoded lines carry none: "A4\n" becomes
            // "@PJL SET PAPER=A4".
            const std::string line = p.pszLine + std::string(pszWord, strlen(pszWord) - 1);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
        }
    }
}

// The lookup returns null for these values, and the header then carries a default word. For paper
// this is LETTER, not the A4 of MakeOptions.
TEST_F(PjlHeaderTest, ValuesOfNoItemFallBackToTheDefaultWord) {
    const std::vector<std::tuple<int32_t, int16_t, const char*>> cases = {
        {kPageSize, 0, "LETTER"},    {kPageSize, 2, "LETTER"},    {kPageSize, -1, "LETTER"},
        {kMediaType, 13, "REGULAR"}, {kMediaType, -3, "REGULAR"}, {kInputSlot, 8, "AUTO"},
        {kInputSlot, -1, "AUTO"},
    };
    for (const auto& c : cases) {
        const WordParam& p =
            *std::find_if(std::begin(kWordParams), std::end(kWordParams),
                          [&](const WordParam& w) { return w.nIndex == std::get<0>(c); });
        const int16_t nValue = std::get<1>(c);
        SCOPED_TRACE(std::string(p.pszLine) + std::to_string(nValue));
        // If the table gained an item with this value, the case would no longer test a fallback;
        // this stops it with a clear reason.
        ASSERT_FALSE(IsItem(g_RcInfo.pParamTable[p.nIndex], nValue));
        EXPECT_EQ(p.pfnFind(nValue), nullptr);
        JobOptions options = MakeOptions(10, 2);
        options.*p.pnField = nValue;
        const Lines lines = DecodeJobOutput(RunEmptyJob(options)).pjlLines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), p.pszLine + std::string(std::get<2>(c))),
                  1);
    }
}

// The 2 at the end of some cases is nReplaced, for settings that change a pair of neighbouring
// lines. Unknown values fall back: colour mode 5 writes the colour lines, duplex 3 writes OFF. An
// nColorMatching of 0, 1 or 2 makes COLORMODE bring seven more lines, while the default AUTO
// stands alone.
TEST_F(PjlHeaderTest, TheSwitchesWriteTheirLines) {
    Check({
        {"mono",
         [](JobOptions& o) { o.nColorMode = 0; },
         {},
         "@PJL SET RENDERMODE=",
         {"@PJL SET RENDERMODE=GRAYSCALE", "@PJL SET COLORADAPT=OFF"},
         2},
        {"auto colour",
         [](JobOptions& o) { o.nColorMode = 2; },
         {},
         "@PJL SET RENDERMODE=",
         {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=ON"},
         2},
        {"unknown colour mode",
         [](JobOptions& o) { o.nColorMode = 5; },
         {},
         "@PJL SET RENDERMODE=",
         {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=OFF"},
         2},
        {"toner save",
         [](JobOptions& o) { o.nTonerSave = 1; },
         {},
         "@PJL SET ECONOPRINT=",
         {"@PJL SET ECONOMODE=ON"}},
        {"normal resolution",
         [](JobOptions& o) { o.nResolution = 1; },
         {},
         "@PJL SET APTMODE=",
         {"@PJL SET APTMODE=OFF"}},
        {"duplex tumble",
         [](JobOptions& o) { o.nDuplex = 1; },
         {},
         "@PJL SET DUPLEX=",
         {"@PJL SET DUPLEX=ON"}},
        {"duplex no tumble",
         [](JobOptions& o) { o.nDuplex = 2; },
         {},
         "@PJL SET DUPLEX=",
         {"@PJL SET DUPLEX=ON"}},
        {"duplex unknown",
         [](JobOptions& o) { o.nDuplex = 3; },
         {},
         "@PJL SET DUPLEX=",
         {"@PJL SET DUPLEX=OFF"}},
        {"less paper curl",
         [](JobOptions& o) { o.nImproveOutput = 1; },
         {},
         "@PJL SET LESSPAPERCURL=",
         {"@PJL SET LESSPAPERCURL=ON", "@PJL SET FIXINTENSITYUP=OFF"},
         2},
        {"fix intensity",
         [](JobOptions& o) { o.nImproveOutput = 2; },
         {},
         "@PJL SET LESSPAPERCURL=",
         {"@PJL SET LESSPAPERCURL=OFF", "@PJL SET FIXINTENSITYUP=ON"},
         2},
        {"vivid with adjustments",
         [](JobOptions& o) {
             o.nColorMatching = 2;
             o.nGray = 1;
             o.nBrightness = -5;
             o.nContrast = 10;
             // The two ends of int16_t and a zero: the numbers must reach the header unchanged,
             // and the zero must not drop its line.
             o.nRedKey = -32768;
             o.nGreenKey = 32767;
             o.nBlueKey = 0;
         },
         {},
         "@PJL SET COLORMODE=",
         {"@PJL SET COLORMODE=VIVID", "@PJL SET IMPROVEGRAY=ON", "@PJL SET UCRGCRFORIMAGE=OFF",
          "@PJL SET BRIGHTNESS=-5", "@PJL SET CONTRAST=10", "@PJL SET DENSITYRED=-32768",
          "@PJL SET DENSITYGREEN=32767", "@PJL SET DENSITYBLUE=0"}},
        {"normal with enhanced black",
         [](JobOptions& o) {
             o.nColorMatching = 1;
             o.nEnhanceBlack = 1;
         },
         {},
         "@PJL SET COLORMODE=",
         {"@PJL SET COLORMODE=NORMAL", "@PJL SET IMPROVEGRAY=OFF", "@PJL SET UCRGCRFORIMAGE=ON",
          "@PJL SET BRIGHTNESS=0", "@PJL SET CONTRAST=0", "@PJL SET DENSITYRED=0",
          "@PJL SET DENSITYGREEN=0", "@PJL SET DENSITYBLUE=0"}},
        {"no colour matching",
         [](JobOptions& o) { o.nColorMatching = 0; },
         {},
         "@PJL SET COLORMODE=",
         {"@PJL SET COLORMODE=NONE", "@PJL SET IMPROVEGRAY=OFF", "@PJL SET UCRGCRFORIMAGE=OFF",
          "@PJL SET BRIGHTNESS=0", "@PJL SET CONTRAST=0", "@PJL SET DENSITYRED=0",
          "@PJL SET DENSITYGREEN=0", "@PJL SET DENSITYBLUE=0"}},
    });
}

// The footer names the job between its two escape sequences, and with an unset or empty title that
// line is missing. The title is cleaned as in the header: the last case comes out as abc%-12345X,
// since only the escape byte itself is dropped from the sequence.
TEST_F(PjlHeaderTest, TheFooterNamesTheCleanedTitle) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, kUel + kUel + "\n"},
        {"", kUel + kUel + "\n"},
        {"Report", kUel + "@PJL EOJ NAME=\"Report\"\n" + kUel + "\n"},
        {"a\"b\r\nc\x1b%-12345X", kUel + "@PJL EOJ NAME=\"abc%-12345X\"\n" + kUel + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first ? c.first : "(unset)");
        // A null entry means the variable stays unset, which differs from the empty string in the
        // next case; setenv must not be given null.
        if (c.first) setenv("TITLE", c.first, 1);
        const PwgJob job = DecodeJobOutput(RunEmptyJob(MakeOptions(4, 4)));
        unsetenv("TITLE");
        EXPECT_EQ(job.footer, c.second);
    }
}

TEST_F(PjlHeaderTest, StartJobPreparesThePageRecord) {
    JobOptions options = MakeOptions(10, 321);
    WriterJob job(options);
    // Leftovers of an earlier job, so the zeros checked below must come from StartJob.
    job.params.nSpoolFileNo = 7;
    job.params.nPagesWritten = 9;
    CaptureOutput([&] {
        EXPECT_EQ(StartJob(&job.options, &job.state), 0);
        job.End();
    });
    // The page height from the options, not the width of 10, becomes the band length.
    EXPECT_EQ(job.state.nBandLines, 321);
    EXPECT_EQ(job.params.nSpoolFileNo, 0);
    EXPECT_EQ(job.params.nPagesWritten, 0);
}

}  // namespace
