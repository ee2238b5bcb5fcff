// Mapping of the PPD's options onto rcsetup's options and words.

#include "setting_plan.h"

#include <cstddef>

namespace {

enum class Words { kSame, kBoolean, kColorModel };

struct OptionMap {
    const char* pszPpdName;
    const char* pszRcsetupOption;
    Words words;
};

// The PPD's options in the order rcsetup's table lists them. Most choices
// are rcsetup's own words; booleans are True/False in a PPD, and
// ColorModel uses the keywords by which CUPS maps print-color-mode.
constexpr OptionMap kOptionMaps[] = {
    {"MediaType", "-md", Words::kSame},       {"PageSize", "-pt", Words::kSame},
    {"InputSlot", "-inslot", Words::kSame},   {"QDResolution", "-reso", Words::kSame},
    {"Collate", "-collate", Words::kBoolean}, {"ColorModel", "-corm", Words::kColorModel},
    {"QDColorMatching", "-cm", Words::kSame}, {"TonerSaveMode", "-ts", Words::kBoolean},
    {"Duplex", "-duplex", Words::kSame},      {"QDSkipBlank", "-sb", Words::kBoolean},
};

// A choice that has no translation is handed on unchanged, so rcsetup is
// the one judge of every value.
std::string Translate(Words words, const std::string& choice) {
    if (words == Words::kBoolean) {
        for (const char* pszTrue : {"true", "yes", "on"})
            if (EqualsIgnoreCase(choice, pszTrue)) return "ON";
        for (const char* pszFalse : {"false", "no", "off"})
            if (EqualsIgnoreCase(choice, pszFalse)) return "OFF";
    } else if (words == Words::kColorModel) {
        if (choice == "RGB") return "Auto";
        if (choice == "CMYK") return "FullColor";
        if (choice == "Gray") return "Mono";
    }
    return choice;
}

// IPP clients ask for collated copies with multiple-document-handling
// rather than the PPD's Collate option.
const std::string* CollateFromIpp(const std::vector<CupsOption>& jobOptions,
                                  std::string* pStorage) {
    const std::string* pHandling = FindCupsOption(jobOptions, "multiple-document-handling");
    if (!pHandling) return nullptr;
    if (*pHandling == "separate-documents-uncollated-copies") {
        *pStorage = "False";
    } else if (*pHandling == "separate-documents-collated-copies" ||
               *pHandling == "single-document" || *pHandling == "single-document-new-sheet") {
        *pStorage = "True";
    } else {
        return nullptr;
    }
    return pStorage;
}

// IPP clients ask for colour or grey with print-color-mode; CUPS does not
// always turn that into ColorModel (not when the queue's default is grey),
// and the job's choice must still win over the queue's default.
const std::string* ColorFromIpp(const std::vector<CupsOption>& jobOptions, std::string* pStorage) {
    const std::string* pMode = FindCupsOption(jobOptions, "print-color-mode");
    if (!pMode) return nullptr;
    if (*pMode == "color") {
        *pStorage = "RGB";
    } else if (*pMode == "monochrome" || *pMode == "process-monochrome" ||
               *pMode == "auto-monochrome") {
        *pStorage = "Gray";
    } else {
        return nullptr;
    }
    return pStorage;
}

}  // namespace

std::vector<SettingStep> PlanSettings(const std::vector<CupsOption>& jobOptions,
                                      const std::vector<CupsOption>& ppdDefaults,
                                      const std::string& copies) {
    std::vector<SettingStep> steps;
    for (const OptionMap& map : kOptionMaps) {
        SettingStep step{map.pszPpdName, map.pszRcsetupOption, {}};

        // Paper and copies are never replaced silently: a substitute would
        // print something else than was asked for.
        step.bRequired = step.name == "PageSize";
        std::string ippChoice;
        const std::string* pJob = FindCupsOption(jobOptions, map.pszPpdName);
        if (!pJob && step.name == "Collate") pJob = CollateFromIpp(jobOptions, &ippChoice);
        if (!pJob && step.name == "ColorModel") pJob = ColorFromIpp(jobOptions, &ippChoice);
        if (pJob) step.values.push_back({Translate(map.words, *pJob), *pJob, "job option"});

        const std::string* pDefault = FindCupsOption(ppdDefaults, map.pszPpdName);
        if (pDefault)
            step.values.push_back({Translate(map.words, *pDefault), *pDefault, "queue default"});

        if (!step.values.empty()) steps.push_back(std::move(step));
    }
    steps.push_back(SettingStep{"copies", "-copies", {{copies, copies, "job option"}}, true});
    return steps;
}
