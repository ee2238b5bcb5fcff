// PPD reader of the wrapper: main keywords only, one per line.

#include "ppd_settings.h"

#include <cstddef>

namespace {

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
    std::string value = line.substr(start);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

int ParsePpdSettings(const std::string& text, PpdSettings* pSettings, std::string* pWhy) {
    *pSettings = PpdSettings();
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        const std::string line = TrimRight(text.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        // Main keywords only: "*Name: value" with no option keyword between.
        if (line.size() < 2 || line[0] != '*' || line[1] == '%') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string keyword = line.substr(1, colon - 1);
        if (keyword.find_first_of(" \t") != std::string::npos) continue;

        const std::string value = MainKeywordValue(line, colon);
        if (keyword == "QDPrinterName") {
            pSettings->printerName = value;
        } else if (keyword == "QDBinDir") {
            pSettings->binDir = value;
        } else if (keyword.size() > 7 && keyword.compare(0, 7, "Default") == 0) {
            pSettings->defaults.push_back(CupsOption{keyword.substr(7), value});
        }
    }

    if (!IsSafePrinterName(pSettings->printerName)) {
        *pWhy = "the PPD names no usable printer (*QDPrinterName)";
        return 1;
    }
    if (pSettings->binDir.empty() || pSettings->binDir[0] != '/') {
        *pWhy = "the PPD names no absolute program directory (*QDBinDir)";
        return 1;
    }
    return 0;
}
