// PPD reader of the wrapper: main keywords only, one per line.

#include "ppd_settings.h"

#include <cstddef>
#include <sstream>

#include "qdfiletool.h"

namespace {

// Dropping a trailing carriage return lets a PPD with CRLF line ends parse, and leaves a closing
// quote as the last character, where MainKeywordValue looks for it.
std::string TrimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(0, end);
}

// The value of "*Keyword: value" or "*Keyword: "value"", without quotes.
std::string MainKeywordValue(const std::string& line, size_t colon) {
    size_t start = colon + 1;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
    // The colon lies inside the line, so start is at most line.size() and a keyword with nothing
    // after its colon gives an empty value.
    std::string value = line.substr(start);
    // The length test keeps a lone quote, which is both front and back, from being stripped as a
    // pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

// Records "*Option choice/Text: value" lines: every option's choices, the
// papers of PageSize with their dimensions from PaperDimension.
void AddChoice(const std::string& option, const std::string& spec, const std::string& value,
               PpdSettings* pSettings) {
    size_t start = spec.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    const size_t slash = spec.find('/', start);
    // For "EnvDL/Envelope DL" the choice is "EnvDL" and the text "Envelope DL"; without a slash
    // the choice serves as both.
    const std::string choice =
        spec.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string text = slash == std::string::npos ? choice : spec.substr(slash + 1);
    if (option == "PageSize") {
        pSettings->papers.push_back(PpdPaper{choice, text, 0, 0});
    } else if (option == "PaperDimension") {
        // Only papers already recorded can take a dimension, so a paper's PageSize line must come
        // before its PaperDimension line.
        for (PpdPaper& paper : pSettings->papers) {
            if (paper.name != choice) continue;
            std::istringstream numbers(value);
            double width = 0, height = 0;
            // Both numbers must parse before either is stored; otherwise the paper keeps 0 x 0,
            // which means no dimension.
            if (numbers >> width >> height) {
                paper.widthPt = width;
                paper.heightPt = height;
            }
        }
        return;
    } else if (option.compare(0, 1, "?") == 0 || option == "ImageableArea" ||
               option == "PageRegion" || option == "Font") {
        return;
    }
    // PageSize falls through to here, so its choices stand in both papers and choices.
    pSettings->choices.push_back(CupsOption{option, choice});
}

}  // namespace

int ParsePpdSettings(const std::string& text, PpdSettings* pSettings, std::string* pWhy) {
    *pSettings = PpdSettings();
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        // A last line without a newline still counts; lineStart then passes the end and stops the
        // loop.
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = TrimRight(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        // This also skips the later lines of a multi-line value, unless they start with an
        // asterisk.
        if (line.size() < 2 || line[0] != '*' || line[1] == '%') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string keyword = line.substr(1, colon - 1);
        // "*Option choice/Text: value": a choice of an option.
        const size_t blank = keyword.find_first_of(" \t");
        // A blank before the colon marks an option's choice: "*PageSize EnvDL/Envelope DL:" goes
        // to AddChoice, "*DefaultPageSize:" does not.
        if (blank != std::string::npos) {
            AddChoice(keyword.substr(0, blank), keyword.substr(blank + 1),
                      MainKeywordValue(line, colon), pSettings);
            continue;
        }

        const std::string value = MainKeywordValue(line, colon);
        if (keyword == "QDPrinterName") {
            pSettings->printerName = value;
        } else if (keyword == "QDBinDir") {
            pSettings->binDir = value;
        } else if (keyword.size() > 7 && keyword.compare(0, 7, "Default") == 0) {
            // "DefaultPageSize" is stored as "PageSize", the name by which PlanSettings looks it
            // up.
            pSettings->defaults.push_back(CupsOption{keyword.substr(7), value});
        }
    }

    // Checked after the whole text is read, so the keywords may come in any order and the last of
    // a repeated one counts.
    if (!IsPrinterName(pSettings->printerName.c_str())) {
        *pWhy = "the PPD names no usable printer (*QDPrinterName)";
        return 1;
    }
    if (pSettings->binDir.empty() || pSettings->binDir[0] != '/') {
        *pWhy = "the PPD names no absolute program directory (*QDBinDir)";
        return 1;
    }
    return 0;
}
