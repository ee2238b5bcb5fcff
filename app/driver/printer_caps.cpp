// Reads a printer's capabilities from its function list, rc file and paper
// files, through the same readers rcsetup and pwgfilter use.

#include "printer_caps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "func_file.h"
#include "paper_info.h"
#include "print_job.h"
#include "qd_resources.h"

namespace {

// The first line of a paper file for each rc value, empty when that line
// is malformed. pwgfilter takes a paper's first line the same way and
// refuses the job when it is malformed, so a later line does not count.
using PaperLines = std::map<std::string, std::optional<PaperLine>>;

int ReadPaperLines(const std::string& path, size_t count, PaperLines* pLines, std::string* pWhy) {
    UniqueFile pFile(fopen(path.c_str(), "r"));
    if (!pFile) {
        *pWhy = "cannot open " + path;
        return 1;
    }
    char szLine[kLineBufSize];
    while (ReadLine(szLine, kLineBufSize, pFile.get())) {
        // A line applies to the paper named by its text before the first
        // colon (AppliesToPaper), well formed or not.
        const char* pszColon = strchr(szLine, ':');
        if (!pszColon) continue;
        std::optional<PaperLine> entry;
        PaperLine line;
        if (ParsePaperLine(szLine, count, &line)) entry = line;
        pLines->emplace(std::string(szLine, static_cast<size_t>(pszColon - szLine)), entry);
    }
    return 0;
}

// The path of one of the printer's files; empty when it does not fit.
std::string PrinterFilePath(const std::string& root, const std::string& printer, int32_t file) {
    qdpipeline::PrinterSetup setup;
    setup.printerName = printer;
    setup.dataRoot = root;
    return setup.FilePath(file);
}

// A decimal number of at most three decimals, times 1000.
bool ParseThousandths(const std::string& text, int64_t* pValue) {
    if (text.empty() || text.size() > 12) return false;
    int64_t whole = 0, fraction = 0;
    int decimals = -1;
    for (char c : text) {
        if (c == '.') {
            if (decimals >= 0) return false;
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (decimals < 0) {
            whole = whole * 10 + (c - '0');
        } else {
            if (++decimals > 3) return false;
            fraction = fraction * 10 + (c - '0');
        }
    }
    if (decimals == 0) return false;
    for (int i = decimals < 0 ? 0 : decimals; i < 3; ++i) fraction *= 10;
    *pValue = whole * 1000 + fraction;
    return *pValue > 0;
}

}  // namespace

std::vector<std::string> FindPrinters(const std::string& root) {
    std::vector<std::string> names;
    DIR* pDir = opendir(root.c_str());
    if (!pDir) return names;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string name = pEntry->d_name;
        if (!IsPrinterName(name.c_str())) continue;
        struct stat info;
        const std::string func = PrinterFilePath(root, name, kPrinterFuncFile);
        if (stat(func.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    return names;
}

bool ParsePaperLabel(const std::string& label, int32_t* pWidth, int32_t* pLength) {
    if (label.size() < 5) return false;
    const std::string unit = label.substr(label.size() - 2);
    int64_t perUnit;  // hundredths of mm per 1000 units
    if (unit == "mm")
        perUnit = 100;
    else if (unit == "in")
        perUnit = 2540;
    else
        return false;
    const std::string sizes = label.substr(0, label.size() - 2);
    const size_t x = sizes.find('x');
    if (x == std::string::npos) return false;
    int64_t width, length;
    if (!ParseThousandths(sizes.substr(0, x), &width) ||
        !ParseThousandths(sizes.substr(x + 1), &length))
        return false;
    width = (width * perUnit + 500) / 1000;
    length = (length * perUnit + 500) / 1000;
    if (width > 1000000 || length > 1000000) return false;
    *pWidth = static_cast<int32_t>(width);
    *pLength = static_cast<int32_t>(length);
    return true;
}

int32_t PointsToHundredthsMm(int32_t points) {
    if (points <= 0) return 0;
    return static_cast<int32_t>((static_cast<int64_t>(points) * 2540 + 71) / 72);
}

std::string CurrentRcValue(const PrinterCaps& caps, int param) {
    const ParamState& state = caps.params[static_cast<size_t>(param)];
    if (!IsListParam(param) || state.index < 0 || state.index >= state.itemCount) return "";
    return state.rcValues[static_cast<size_t>(state.index)];
}

int LoadPrinterCaps(const std::string& root, const std::string& printer, PrinterCaps* pCaps,
                    std::string* pWhy) {
    PrinterCaps caps;
    caps.name = printer;
    caps.infDir = PrinterFilePath(root, printer, kPrinterInfDir);

    // The library reports its own failures on standard error; the reason
    // given here names the file for the server's log.
    ResetRcInfo();
    const std::string funcPath = PrinterFilePath(root, printer, kPrinterFuncFile);
    if (LoadFuncFile(funcPath.c_str(), &g_RcInfo) != 0) {
        *pWhy = "cannot read the function list " + funcPath;
        ResetRcInfo();
        return 1;
    }
    const std::string rcPath = PrinterFilePath(root, printer, kPrinterRcFile);
    if (LoadRcFile(rcPath.c_str(), &g_RcInfo) != 0) {
        *pWhy = "cannot read the rc file " + rcPath;
        ResetRcInfo();
        return 1;
    }
    for (int i = 0; i < kParamCount; ++i) {
        const ParamInfo& row = g_RcInfo.pParamTable[i];
        ParamState& state = caps.params[static_cast<size_t>(i)];
        state.option = row.pszOption ? row.pszOption : "";
        state.itemCount = row.nItemCount;
        for (int k = 0; k < row.nItemCount && k < kMaxItems; ++k) {
            state.available[static_cast<size_t>(k)] = row.nAvailable[k] == 1;
            state.rcValues.push_back(row.ppszRcValue[k]);
            state.dispNames.push_back(row.ppszDispName[k]);
        }
        state.min = row.nMin;
        state.max = row.nMax;
        state.index = row.nIndex;
        state.value = row.nValue;
    }
    ResetRcInfo();

    PaperLines dimensions, areas;
    const std::string dimensionPath = PrinterFilePath(root, printer, kPrinterPaperDimension);
    if (ReadPaperLines(dimensionPath, 2, &dimensions, pWhy) != 0 ||
        ReadPaperLines(PrinterFilePath(root, printer, kPrinterImagingArea), 4, &areas, pWhy) != 0)
        return 1;

    const ParamState& sizes = caps.params[kPageSize];
    for (size_t k = 0; k < sizes.rcValues.size(); ++k) {
        if (!sizes.available[k]) continue;
        const std::string& rc = sizes.rcValues[k];
        const auto dimension = dimensions.find(rc);
        if (dimension == dimensions.end() || !dimension->second) continue;
        // pwgfilter refuses every job of a paper whose ImagingArea line is
        // malformed; without a line the paper prints, with no margins known.
        const auto area = areas.find(rc);
        if (area != areas.end() && !area->second) continue;
        const long long widthPt = dimension->second->anNumbers[0];
        const long long lengthPt = dimension->second->anNumbers[1];
        if (widthPt <= 0 || lengthPt <= 0 || widthPt > 32767 || lengthPt > 32767) continue;

        PaperCaps paper;
        paper.rcValue = rc;
        paper.label = dimension->second->szLabel;
        if (!ParsePaperLabel(paper.label, &paper.width, &paper.length)) {
            paper.width = PointsToHundredthsMm(static_cast<int32_t>(widthPt));
            paper.length = PointsToHundredthsMm(static_cast<int32_t>(lengthPt));
        }
        caps.papers.push_back(paper);

        // ImagingArea: lower-left x and y, upper-right x and y of the
        // printable area, in points from the paper's lower-left corner.
        // Numbers beyond 32 bits give no margins (and cannot overflow here).
        if (area == areas.end()) continue;
        const long long* n = area->second->anNumbers;
        if (std::any_of(n, n + 4, [](long long v) { return v < INT32_MIN || v > INT32_MAX; }))
            continue;
        const long long left = n[0], bottom = n[1], right = widthPt - n[2], top = lengthPt - n[3];
        const long long leftRight = std::max(left, right), bottomTop = std::max(bottom, top);
        if (leftRight >= 0 && leftRight < widthPt / 2)
            caps.marginLeftRight = std::max(caps.marginLeftRight,
                                            PointsToHundredthsMm(static_cast<int32_t>(leftRight)));
        if (bottomTop >= 0 && bottomTop < lengthPt / 2)
            caps.marginBottomTop = std::max(caps.marginBottomTop,
                                            PointsToHundredthsMm(static_cast<int32_t>(bottomTop)));
    }
    if (caps.papers.empty()) {
        *pWhy = "no paper of the function list is described in " + dimensionPath;
        return 1;
    }
    *pCaps = caps;
    return 0;
}
