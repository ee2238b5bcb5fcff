// IPP words of the printer's settings.

#include "ipp_choices.h"

#include <cups/cups.h>

#include <errno.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Lookups scan the pairs in both directions and take the first match, so within one table neither
// an rc word nor an IPP word should appear twice.
struct ParamWords {
    int param;
    std::vector<WordPair> words;
};

// One table for every list parameter that IPP clients can choose.
const std::vector<ParamWords>& WordTables() {
    // Built on the first call and kept until the program ends, so the pointers that WordsOf
    // returns into it stay valid.
    static const std::vector<ParamWords> tables = {
        {kMediaType,
         {{"Plain", "stationery"},
          {"Thin", "stationery-lightweight"},
          {"Thick", "stationery-heavyweight"},
          {"Thicker", "stationery-extra-heavyweight"},
          {"BOND", "stationery-bond"},
          {"Recycled", "stationery-recycled"},
          {"Env", "envelope"},
          {"EnvThin", "envelope-lightweight"},
          {"EnvThick", "envelope-heavyweight"},
          {"PostCard", "cardstock"},
          {"Label", "labels"},
          {"Glossy", "photographic-glossy"}}},
        {kInputSlot,
         {{"AutoSelect", "auto"},
          {"Tray1", "tray-1"},
          {"Tray2", "tray-2"},
          {"Tray3", "tray-3"},
          {"Tray4", "tray-4"},
          {"Tray5", "tray-5"},
          {"MPTray", "by-pass-tray"},
          {"Manual", "manual"}}},
        {kQDDuplex,
         {{"None", "one-sided"},
          {"DuplexNoTumble", "two-sided-long-edge"},
          {"DuplexTumble", "two-sided-short-edge"}}},
        {kQDMonoColor, {{"Auto", "auto"}, {"FullColor", "color"}, {"Mono", "monochrome"}}},
        {kQDResolution, {{"Normal", "normal"}, {"Fine", "fine"}}},
        {kQDColorMatching,
         {{"Auto", "auto"}, {"Normal", "normal"}, {"Vivid", "vivid"}, {"None", "none"}}},
        {kQDImproveOutput,
         {{"OFF", "off"},
          {"QDLessPaperCurl", "less-paper-curl"},
          {"QDFixIntensity", "fix-intensity"}}},
    };
    return tables;
}

// Shared by the Boolean vendor settings, which therefore need no table of their own.
const std::vector<WordPair> kOffOn = {{"OFF", "false"}, {"ON", "true"}};

// A list parameter is found in its own table first, then among the Boolean settings. Null means
// the parameter has no words, as with the Range settings. A new Keyword setting needs an entry in
// WordTables, or it has no words and is never offered.
const std::vector<WordPair>* WordsOf(int param) {
    for (const ParamWords& table : WordTables())
        if (table.param == param) return &table.words;
    for (const VendorSetting& setting : VendorSettings())
        if (setting.param == param && setting.kind == VendorKind::Boolean) return &kOffOn;
    return nullptr;
}

// Makes an rc value fit for a media name: "Env_B5" becomes "env-b5". Underscores turn into hyphens
// because PaperNames uses the underscore to separate the parts of a custom name.
std::string Lower(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The ctype functions are undefined for negative values, which a plain char above 127 may
        // have.
        const unsigned char u = static_cast<unsigned char>(c);
        out += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : (c == '.' ? '.' : '-');
    }
    return out;
}

// Hundredths of a millimetre as a PWG dimension: "210", "107.95".
std::string Millimetres(int32_t hundredths) {
    std::string text = std::to_string(hundredths / 100);
    const int32_t rest = hundredths % 100;
    // Trailing zeros are dropped but a leading one is kept: 21000 gives "210", 21590 gives "215.9"
    // and 21005 gives "210.05".
    if (rest != 0) {
        text += "." + std::to_string(rest / 10);
        if (rest % 10 != 0) text += std::to_string(rest % 10);
    }
    return text;
}

// A standard PWG size within a tenth of a millimetre of the paper, or null.
const char* StandardName(int32_t width, int32_t length) {
    // The lookup may answer with a size that is only near or with a generated custom one, so the
    // name prefix and both dimensions are checked before the name is used.
    const pwg_media_t* pMedia = pwgMediaForSize(width, length);
    if (!pMedia || !pMedia->pwg || strncmp(pMedia->pwg, "custom_", 7) == 0) return nullptr;
    if (std::abs(pMedia->width - width) > 10 || std::abs(pMedia->length - length) > 10)
        return nullptr;
    return pMedia->pwg;
}

}  // namespace

// The order here is the order in which OfferedVendorSettings and JobIppChoices list the
// attributes. A setting's kind also decides how its words are found and when it is offered.
const std::vector<VendorSetting>& VendorSettings() {
    static const std::vector<VendorSetting> settings = {
        {"resolution", kQDResolution, VendorKind::Keyword, "Resolution Mode"},
        {"collate", kCollate, VendorKind::Boolean, "Collate Copies"},
        {"reverse-order", kQDReverse, VendorKind::Boolean, "Reverse Order"},
        {"color-matching", kQDColorMatching, VendorKind::Keyword, "Color Matching"},
        {"gray", kQDGray, VendorKind::Boolean, "Gray"},
        {"enhance-black-printing", kQDEnhanceBlkPrt, VendorKind::Boolean, "Enhance Black Printing"},
        {"toner-save", kTonerSaveMode, VendorKind::Boolean, "Toner Save"},
        {"improve-output", kQDImproveOutput, VendorKind::Keyword, "Improve Output"},
        {"brightness", kBrightness, VendorKind::Range, "Brightness"},
        {"contrast", kContrast, VendorKind::Range, "Contrast"},
        {"red-key", kRedKey, VendorKind::Range, "Red Key"},
        {"green-key", kGreenKey, VendorKind::Range, "Green Key"},
        {"blue-key", kBlueKey, VendorKind::Range, "Blue Key"},
        {"saturation", kSaturation, VendorKind::Range, "Saturation"},
        {"skip-blank-pages", kQDSkipBlank, VendorKind::Boolean, "Skip Blank Pages"},
    };
    return settings;
}

std::vector<VendorSetting> OfferedVendorSettings(const PrinterCaps& caps) {
    std::vector<VendorSetting> offered;
    for (const VendorSetting& setting : VendorSettings()) {
        const ParamState& state = caps.params[static_cast<size_t>(setting.param)];
        // A range of 0 to 0 leaves no choice and is not offered. For the other kinds only items
        // that are available and have an IPP word count, so a switch with just OFF available is
        // left out.
        const bool ok = setting.kind == VendorKind::Range
                            ? state.min < state.max
                            : AvailableIppWords(caps, setting.param).size() >= 2;
        if (ok) offered.push_back(setting);
    }
    return offered;
}

// The value tag of the supported attribute decides how the text is read. Null arguments and other
// value tags give false.
bool VendorValueSupported(ipp_attribute_t* pSupported, const char* pszValue) {
    if (!pSupported || !pszValue) return false;
    const int count = ippGetCount(pSupported);
    switch (ippGetValueTag(pSupported)) {
    case IPP_TAG_RANGE:
    case IPP_TAG_INTEGER: {
        char* pEnd = nullptr;
        // strtoll sets errno on overflow but does not clear it, so an old ERANGE would otherwise
        // reject a good number.
        errno = 0;
        const long long value = strtoll(pszValue, &pEnd, 10);
        // Rejects empty text, trailing characters as in "12x", and numbers too large for long
        // long.
        if (!*pszValue || *pEnd || errno == ERANGE) return false;
        for (int i = 0; i < count; ++i) {
            int lower = 0, upper = 0;
            // A plain integer is treated as a range of one value, so both tags share the
            // comparison. One matching element is enough.
            if (ippGetValueTag(pSupported) == IPP_TAG_RANGE)
                lower = ippGetRange(pSupported, i, &upper);
            else
                lower = upper = ippGetInteger(pSupported, i);
            if (value >= lower && value <= upper) return true;
        }
        return false;
    }
    // The four accepted spellings are fixed, and the values held by the attribute are not
    // consulted.
    case IPP_TAG_BOOLEAN:
        return strcmp(pszValue, "true") == 0 || strcmp(pszValue, "false") == 0 ||
               strcmp(pszValue, "on") == 0 || strcmp(pszValue, "off") == 0;
    case IPP_TAG_KEYWORD:
        return ippContainsString(pSupported, pszValue) != 0;
    default:
        return false;
    }
}

// The parameter matters as much as the word: "OFF" gives "off" for kQDImproveOutput, which has its
// own table, but "false" for a Boolean setting such as kTonerSaveMode.
std::string IppWordForRc(int param, const std::string& rc) {
    const std::vector<WordPair>* pWords = WordsOf(param);
    if (!pWords) return "";
    for (const WordPair& pair : *pWords)
        if (rc == pair.rc) return pair.ipp;
    return "";
}

// The reverse lookup, exact in case: "tray-2" for kInputSlot gives "Tray2", while "Tray-2" gives
// an empty string.
std::string RcWordForIpp(int param, const std::string& ipp) {
    const std::vector<WordPair>* pWords = WordsOf(param);
    if (!pWords) return "";
    for (const WordPair& pair : *pWords)
        if (ipp == pair.ipp) return pair.rc;
    return "";
}

std::vector<std::string> AvailableIppWords(const PrinterCaps& caps, int param) {
    std::vector<std::string> words;
    const ParamState& state = caps.params[static_cast<size_t>(param)];
    // rcValues and available share the index k, so neither may be filtered or sorted without the
    // other.
    for (size_t k = 0; k < state.rcValues.size(); ++k) {
        if (!state.available[k]) continue;
        const std::string word = IppWordForRc(param, state.rcValues[k]);
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

// The first paper of a size takes the standard name. If A4 is "iso_a4_210x297mm", a later paper
// "A4Thick" of the same size becomes "custom_a4thick_210x297mm", so the two can still be told
// apart.
std::vector<PaperName> PaperNames(const PrinterCaps& caps) {
    std::vector<PaperName> names;
    std::set<std::string> used;
    for (const PaperCaps& paper : caps.papers) {
        PaperName name;
        name.rcValue = paper.rcValue;
        name.width = paper.width;
        name.length = paper.length;
        const char* pszStandard = StandardName(paper.width, paper.length);
        if (pszStandard && !used.count(pszStandard))
            name.pwgName = pszStandard;
        else
            name.pwgName = "custom_" + Lower(paper.rcValue) + "_" + Millimetres(paper.width) + "x" +
                           Millimetres(paper.length) + "mm";
        used.insert(name.pwgName);
        names.push_back(name);
    }
    return names;
}

// Takes the names built by PaperNames and compares them whole, so another spelling of the same
// size is not found.
std::string PaperRcForPwg(const std::vector<PaperName>& papers, const std::string& pwgName) {
    for (const PaperName& paper : papers)
        if (paper.pwgName == pwgName) return paper.rcValue;
    return "";
}

namespace {

// Quotes and backslashes get a backslash in front, so a display name containing them cannot end
// the string early.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string EnglishStrings(const std::vector<const PrinterCaps*>& printers) {
    // The set drops lines that several printers have in common and gives the text a stable, sorted
    // order.
    std::set<std::string> lines;
    for (const VendorSetting& setting : VendorSettings())
        lines.insert(Quoted(setting.ippName) + " = " + Quoted(setting.label) + ";");
    // The attribute name and the IPP word form the key, as in "media-type.labels".
    const struct {
        const char* pszAttribute;
        int param;
    } kKeywords[] = {{"media-type", kMediaType},
                     {"resolution", kQDResolution},
                     {"color-matching", kQDColorMatching},
                     {"improve-output", kQDImproveOutput}};
    for (const PrinterCaps* pCaps : printers) {
        for (const auto& keyword : kKeywords) {
            const ParamState& state = pCaps->params[static_cast<size_t>(keyword.param)];
            // Items without an IPP word are skipped, since clients have no keyword to look up for
            // them.
            for (size_t k = 0; k < state.rcValues.size(); ++k) {
                const std::string ipp = IppWordForRc(keyword.param, state.rcValues[k]);
                if (!ipp.empty())
                    lines.insert(Quoted(std::string(keyword.pszAttribute) + "." + ipp) + " = " +
                                 Quoted(state.dispNames[k]) + ";");
            }
        }
        // Sizes without a standard name are shown by their display name.
        const ParamState& sizes = pCaps->params[kPageSize];
        // The names depend only on the capabilities, so building them again gives the same keys as
        // the list stored in AppPrinter.
        for (const PaperName& paper : PaperNames(*pCaps)) {
            if (paper.pwgName.compare(0, 7, "custom_") != 0) continue;
            // PaperCaps does not carry the display name, so it is found through the rc value in
            // the kPageSize row.
            for (size_t k = 0; k < sizes.rcValues.size(); ++k)
                if (sizes.rcValues[k] == paper.rcValue)
                    lines.insert(Quoted("media." + paper.pwgName) + " = " +
                                 Quoted(sizes.dispNames[k]) + ";");
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}
