// Reads a printer's capabilities from its function list, rc file and paper
// files, through the same readers rcsetup and pwgfilter use.

#include "printer_caps.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "func_file.h"

namespace {

// Turns the files in a printer's inf directory into a PrinterCaps. FindPrinters names the
// directories that hold a function list; LoadPrinterCaps then loads that list and the rc file into
// the global g_RcInfo, takes the parameters over into caps and resets the global. It joins the
// available page sizes with PaperDimension and ImagingArea by rc value, which gives paper sizes
// and common margins in hundredths of a millimetre. Because g_RcInfo is shared, two loads must not
// run at the same time.
bool IsPrinterName(const std::string& name) {
    if (name.empty() || name.size() >= kPrinterNameSize) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Lines "<rc value>:<label>" followed by numbers, keyed by rc value. The
// first line for a paper wins, as it does for pwgfilter.
struct PaperLine {
    std::string label;
    std::vector<long> numbers;
};

// Keeps lines with at least count numbers after the first word; other lines are skipped, and only
// a file that cannot be opened makes it return 1. With count 2, "a:8.5x11in 612 792" gives key
// "a", label "8.5x11in" and the numbers 612 and 792.
int ReadPaperLines(const std::string& path, size_t count, std::map<std::string, PaperLine>* pLines,
                   std::string* pWhy) {
    std::ifstream in(path);
    if (!in) {
        *pWhy = "cannot open " + path;
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        const size_t colon = first.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        PaperLine entry;
        entry.label = first.substr(colon + 1);
        long number;
        while (entry.numbers.size() < count && words >> number) entry.numbers.push_back(number);
        if (entry.numbers.size() < count) continue;
        // emplace leaves an existing key alone, so a later line for the same paper changes
        // nothing.
        pLines->emplace(first.substr(0, colon), entry);
    }
    return 0;
}

// A decimal number of at most three decimals, times 1000.
bool ParseThousandths(const std::string& text, int64_t* pValue) {
    // Twelve characters keep the result below 10^15, so ParsePaperLabel can multiply it by 2540
    // within 64 bits.
    if (text.empty() || text.size() > 12) return false;
    int64_t whole = 0, fraction = 0;
    // Stays -1 until a point is seen, then counts the digits after it.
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
    // Pads the fraction to three digits: "8.5" has fraction 5 after one decimal, which becomes
    // 500, so the result is 8500.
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
        // This also drops "." and "..", since a name may not contain a point.
        if (!IsPrinterName(name)) continue;
        struct stat info;
        const std::string func = root + "/" + name + "/inf/qd" + name + "func";
        if (stat(func.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    return names;
}

// Converts "<width>x<length>" ending in "mm" or "in" to hundredths of a millimetre, rounded to the
// nearest: "8.5x11in" gives 8500 * 2540 / 1000 = 21590, and 27940. The outputs are written only on
// success.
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
    // Adding 71 before dividing by 72 rounds up, so a margin does not come out smaller than its
    // points: 10 points are 352.8 and become 353.
    return static_cast<int32_t>((static_cast<int64_t>(points) * 2540 + 71) / 72);
}

std::string CurrentRcValue(const PrinterCaps& caps, int param) {
    // The element is taken before IsListParam is asked, so param must already be a valid index.
    const ParamState& state = caps.params[static_cast<size_t>(param)];
    if (!IsListParam(param) || state.index < 0 || state.index >= state.itemCount) return "";
    return state.rcValues[static_cast<size_t>(state.index)];
}

// *pCaps is assigned only at the very end, so after a return of 1 it still holds what it held
// before.
int LoadPrinterCaps(const std::string& root, const std::string& printer, PrinterCaps* pCaps,
                    std::string* pWhy) {
    PrinterCaps caps;
    caps.name = printer;
    caps.infDir = root + "/" + printer + "/inf";

    // The library reports its own failures on standard error; the reason
    // given here names the file for the server's log.
    ResetRcInfo();
    const std::string funcPath = caps.infDir + "/qd" + printer + "func";
    if (LoadFuncFile(funcPath.c_str(), &g_RcInfo) != 0) {
        *pWhy = "cannot read the function list " + funcPath;
        ResetRcInfo();
        return 1;
    }
    const std::string rcPath = caps.infDir + "/qd" + printer + "rc";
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

    std::map<std::string, PaperLine> dimensions, areas;
    if (ReadPaperLines(caps.infDir + "/PaperDimension", 2, &dimensions, pWhy) != 0 ||
        ReadPaperLines(caps.infDir + "/ImagingArea", 4, &areas, pWhy) != 0)
        return 1;

    const ParamState& sizes = caps.params[kPageSize];
    for (size_t k = 0; k < sizes.rcValues.size(); ++k) {
        if (!sizes.available[k]) continue;
        const std::string& rc = sizes.rcValues[k];
        const auto dimension = dimensions.find(rc);
        if (dimension == dimensions.end()) continue;
        const long widthPt = dimension->second.numbers[0];
        const long lengthPt = dimension->second.numbers[1];
        if (widthPt <= 0 || lengthPt <= 0 || widthPt > 32767 || lengthPt > 32767) continue;

        PaperCaps paper;
        paper.rcValue = rc;
        paper.label = dimension->second.label;
        // The label is preferred because whole points are coarser: "210x297mm" gives a width of
        // 21000, while 595 points would give 20991.
        if (!ParsePaperLabel(paper.label, &paper.width, &paper.length)) {
            paper.width = PointsToHundredthsMm(static_cast<int32_t>(widthPt));
            paper.length = PointsToHundredthsMm(static_cast<int32_t>(lengthPt));
        }
        caps.papers.push_back(paper);

        // ImagingArea: lower-left x and y, upper-right x and y of the
        // printable area, in points from the paper's lower-left corner.
        const auto area = areas.find(rc);
        // The paper is already in the list; without an imaging area it just adds nothing to the
        // margins.
        if (area == areas.end()) continue;
        const std::vector<long>& n = area->second.numbers;
        // The upper-right corner becomes distances from the right and top edges: on 612 x 792
        // points, the area 18 36 594 756 gives left 18, bottom 36, right 18 and top 36.
        const long left = n[0], bottom = n[1], right = widthPt - n[2], top = lengthPt - n[3];
        const long leftRight = std::max(left, right), bottomTop = std::max(bottom, top);
        // One margin serves both sides and all papers, so the largest wins. A negative value, or
        // one of half the paper or more, is ignored; for a width of 612 the margin must be below
        // 306.
        if (leftRight >= 0 && leftRight < widthPt / 2)
            caps.marginLeftRight = std::max(caps.marginLeftRight,
                                            PointsToHundredthsMm(static_cast<int32_t>(leftRight)));
        if (bottomTop >= 0 && bottomTop < lengthPt / 2)
            caps.marginBottomTop = std::max(caps.marginBottomTop,
                                            PointsToHundredthsMm(static_cast<int32_t>(bottomTop)));
    }
    if (caps.papers.empty()) {
        *pWhy = "no paper of the function list is described in " + caps.infDir + "/PaperDimension";
        return 1;
    }
    *pCaps = caps;
    return 0;
}
