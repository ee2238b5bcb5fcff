// The CUPS host's words for a job's choices: the PPD's options and the IPP
// options CUPS passes on. The planner (job_choices.h) makes the steps.

#include "setting_plan.h"

#include <cstddef>
#include <cstdlib>

#include "job_choices.h"
#include "qdfiletool.h"

namespace {

using qdpipeline::ChoiceOrigin;
using qdpipeline::ChoiceValue;
using qdpipeline::JobChoice;

enum class Words { kSame, kBoolean, kColorModel };

struct OptionMap {
    const char* pszPpdName;
    int32_t param;
    Words words;
};

// The PPD's options. Most choices are rcsetup's own words; booleans are
// True/False in a PPD, and ColorModel uses the keywords by which CUPS maps
// print-color-mode.
constexpr OptionMap kOptionMaps[] = {
    {"MediaType", kMediaType, Words::kSame},
    {"PageSize", kPageSize, Words::kSame},
    {"InputSlot", kInputSlot, Words::kSame},
    {"QDResolution", kQDResolution, Words::kSame},
    {"Collate", kCollate, Words::kBoolean},
    {"ColorModel", kQDMonoColor, Words::kColorModel},
    {"QDColorMatching", kQDColorMatching, Words::kSame},
    {"TonerSaveMode", kTonerSaveMode, Words::kBoolean},
    {"Duplex", kQDDuplex, Words::kSame},
    {"QDSkipBlank", kQDSkipBlank, Words::kBoolean},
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

// The rc word of an IPP option that stands for the parameter when the job
// does not name the PPD option itself: multiple-document-handling for
// Collate; print-color-mode for ColorModel, which CUPS does not always turn
// into ColorModel (not when the queue's default is grey); print-quality
// for QDResolution. *pGiven gets the IPP value.
std::string FromIpp(const std::vector<CupsOption>& jobOptions, int32_t param, std::string* pGiven) {
    const char* pszName = param == kCollate        ? "multiple-document-handling"
                          : param == kQDMonoColor  ? "print-color-mode"
                          : param == kQDResolution ? "print-quality"
                                                   : nullptr;
    const std::string* pValue = pszName ? FindCupsOption(jobOptions, pszName) : nullptr;
    if (!pValue) return "";
    *pGiven = *pValue;
    if (param == kCollate) return qdpipeline::CollateWordForHandling(*pValue);
    if (param == kQDMonoColor) return qdpipeline::ColorWordForMode(*pValue);
    // CUPS passes the enum as its number.
    char* pEnd = nullptr;
    const long quality = strtol(pValue->c_str(), &pEnd, 10);
    if (pValue->empty() || *pEnd != '\0') return "";
    return qdpipeline::ResolutionWordForQuality(static_cast<int32_t>(quality));
}

}  // namespace

std::vector<SettingStep> PlanSettings(const std::vector<CupsOption>& jobOptions,
                                      const std::vector<CupsOption>& ppdDefaults,
                                      const std::string& copies) {
    std::vector<JobChoice> choices;
    for (const OptionMap& map : kOptionMaps) {
        JobChoice choice;
        choice.param = map.param;
        choice.name = map.pszPpdName;
        std::string given;
        if (const std::string* pJob = FindCupsOption(jobOptions, map.pszPpdName)) {
            choice.values.push_back({Translate(map.words, *pJob), *pJob, ChoiceOrigin::kJob});
        } else {
            const std::string word = FromIpp(jobOptions, map.param, &given);
            if (!word.empty()) choice.values.push_back({word, given, ChoiceOrigin::kJob});
        }
        if (const std::string* pDefault = FindCupsOption(ppdDefaults, map.pszPpdName))
            choice.values.push_back(
                {Translate(map.words, *pDefault), *pDefault, ChoiceOrigin::kQueueDefault});
        choices.push_back(std::move(choice));
    }
    // CUPS always gives the job's copies, as the filter's copies argument.
    choices.push_back({kCopies, "copies", {{copies, copies, ChoiceOrigin::kJob}}});
    return qdpipeline::PlanSettingSteps(choices);
}
