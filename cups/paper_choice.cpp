// Paper of a job by name or by size.

#include "paper_choice.h"

#include <cmath>
#include <cstdlib>

namespace {

// Finds the paper a job asks for among the papers of the PPD settings. ChoosePaper takes the
// PageSize option if there is one, else the first part of media that names neither a media type
// nor an input slot. ResolveName then looks for that name among the papers, and failing that lets
// SizeOfName turn it into points and looks for a paper of that size. The result holds a paper, a
// paper with a note, or an error; when the job names no paper it is a default PaperChoice.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPointsPerInch = 72.0;
// Allows for sizes rounded to whole points: A4 is 210 mm or 595.28 pt wide, so a paper given as
// 595 still matches. Two points are about 0.7 mm.
constexpr double kSizeTolerancePt = 2.0;

// Common paper names that are not PWG self-describing names, in mm.
struct NamedSize {
    const char* pszName;
    double widthMm;
    double heightMm;
};
// Names here must be in lower case, since SizeOfName lowers its input before it compares.
constexpr NamedSize kNamedSizes[] = {
    {"a3", 297, 420},          {"a4", 210, 297},          {"a5", 148, 210},
    {"a6", 105, 148},          {"b4", 250, 353},          {"b5", 176, 250},
    {"dl", 110, 220},          {"c5", 162, 229},          {"c6", 114, 162},
    {"letter", 215.9, 279.4},  {"legal", 215.9, 355.6},   {"executive", 184.15, 266.7},
    {"tabloid", 279.4, 431.8}, {"com10", 104.775, 241.3}, {"monarch", 98.425, 190.5},
};

std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// "<w>x<h>mm" or "<w>x<h>in"; sizes in points.
bool ParseDimensions(const std::string& text, double* pWidth, double* pHeight) {
    std::string token = Lower(text);
    // Text shorter than the unit would make the size minus two wrap round and substr throw.
    if (token.size() < 3) return false;
    const std::string unit = token.substr(token.size() - 2);
    // Zero marks an unknown unit. 110x220mm becomes about 311.8 x 623.6 points.
    const double scale = unit == "mm" ? kPointsPerMm : unit == "in" ? kPointsPerInch : 0;
    if (scale == 0) return false;
    token.resize(token.size() - 2);
    const size_t x = token.find('x');
    if (x == std::string::npos) return false;
    const std::string widthText = token.substr(0, x), heightText = token.substr(x + 1);
    char* pEnd = nullptr;
    const double width = strtod(widthText.c_str(), &pEnd);
    // strtod must use up the whole text. Empty text also leaves pEnd at the terminator, so it
    // needs its own test.
    if (widthText.empty() || *pEnd != '\0') return false;
    const double height = strtod(heightText.c_str(), &pEnd);
    if (heightText.empty() || *pEnd != '\0') return false;
    // Written as negations so that NaN, which strtod accepts as "nan", is refused too. The outputs
    // are set only after this last check.
    if (!(width > 0) || !(height > 0)) return false;
    *pWidth = width * scale;
    *pHeight = height * scale;
    return true;
}

// The size a paper name stands for: a PWG self-describing name
// (iso_dl_110x220mm), a custom size (Custom.100x150mm), a bare size
// (4x6in) or a common name (DL).
bool SizeOfName(const std::string& name, double* pWidth, double* pHeight) {
    const size_t underscore = name.find_last_of('_');
    if (underscore != std::string::npos &&
        ParseDimensions(name.substr(underscore + 1), pWidth, pHeight))
        return true;
    // The second substr runs only once the seven-character prefix has matched, so it cannot start
    // past the end.
    if (Lower(name.substr(0, 7)) == "custom." && ParseDimensions(name.substr(7), pWidth, pHeight))
        return true;
    if (ParseDimensions(name, pWidth, pHeight)) return true;
    const std::string lower = Lower(name);
    for (const NamedSize& size : kNamedSizes) {
        if (lower == size.pszName) {
            *pWidth = size.widthMm * kPointsPerMm;
            *pHeight = size.heightMm * kPointsPerMm;
            return true;
        }
    }
    return false;
}

bool NamesChoiceOf(const PpdSettings& ppd, const std::string& option, const std::string& name) {
    // The option must be spelled exactly as in the PPD settings; only the value is compared
    // without case.
    for (const CupsOption& choice : ppd.choices)
        if (choice.name == option && EqualsIgnoreCase(choice.value, name)) return true;
    return false;
}

std::string PaperList(const PpdSettings& ppd) {
    std::string list;
    for (const PpdPaper& paper : ppd.papers) list += (list.empty() ? "" : ", ") + paper.name;
    return list;
}

std::string Millimetres(double points) {
    // Rounds to tenths of a millimetre and drops a zero tenth: 288 pt gives 1016 tenths and
    // "101.6", while 210 mm gives "210".
    const long tenths = std::lround(points / kPointsPerMm * 10);
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

// One paper name: a choice, or a size that one choice has.
PaperChoice ResolveName(const std::string& name, const PpdSettings& ppd) {
    PaperChoice choice;
    for (const PpdPaper& paper : ppd.papers) {
        // Names go first, so a paper's own name wins over any size it could be read as, and no
        // note is made.
        if (EqualsIgnoreCase(paper.name, name)) {
            choice.paper = paper.name;
            return choice;
        }
    }
    double width = 0, height = 0;
    if (SizeOfName(name, &width, &height)) {
        for (const PpdPaper& paper : ppd.papers) {
            // Width and height are not swapped: 220x110mm does not match a 110x220mm paper. The
            // first paper that fits wins.
            if (std::fabs(paper.widthPt - width) <= kSizeTolerancePt &&
                std::fabs(paper.heightPt - height) <= kSizeTolerancePt) {
                choice.paper = paper.name;
                choice.note =
                    "Paper " + name + " is printed on " + paper.name + " (" + paper.text + ")";
                return choice;
            }
        }
        choice.error = "The printer has no paper " + name + " (" + Millimetres(width) + " x " +
                       Millimetres(height) + " mm); its papers are " + PaperList(ppd);
        return choice;
    }
    choice.error = "The printer has no paper " + name + "; its papers are " + PaperList(ppd);
    return choice;
}

}  // namespace

PaperChoice ChoosePaper(const std::vector<CupsOption>& jobOptions, const PpdSettings& ppd) {
    if (const std::string* pPageSize = FindCupsOption(jobOptions, "PageSize"))
        return ResolveName(*pPageSize, ppd);
    const std::string* pMedia = FindCupsOption(jobOptions, "media");
    if (!pMedia) return PaperChoice();
    size_t start = 0;
    // With <=, a trailing comma yields one more empty part, which is skipped; start then passes
    // the size and the loop ends.
    while (start <= pMedia->size()) {
        size_t end = pMedia->find(',', start);
        if (end == std::string::npos) end = pMedia->size();
        const std::string part = pMedia->substr(start, end - start);
        start = end + 1;
        if (part.empty() || NamesChoiceOf(ppd, "MediaType", part) ||
            NamesChoiceOf(ppd, "InputSlot", part))
            continue;
        // The first part left decides, even if it ends in an error; later parts are not tried.
        return ResolveName(part, ppd);
    }
    return PaperChoice();
}
