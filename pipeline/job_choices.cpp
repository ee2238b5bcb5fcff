// The one planner of a job's settings.

#include "job_choices.h"

#include <algorithm>
#include <cstddef>

#include "qdfiletool.h"

namespace qdpipeline {

namespace {

const char* OriginText(ChoiceOrigin origin) {
    switch (origin) {
    case ChoiceOrigin::kJob:
        return "job option";
    case ChoiceOrigin::kQueueDefault:
        return "queue default";
    case ChoiceOrigin::kPrinterDefault:
    default:
        return "printer default";
    }
}

}  // namespace

bool IsRequiredSetting(int32_t param) { return param == kPageSize || param == kCopies; }

// Walks the parameter table rather than the choices, so the order in which the host listed
// different parameters has no effect on the order of the steps. Order counts only between two
// choices for one parameter, where find_if takes the first.
std::vector<SettingStep> PlanSettingSteps(const std::vector<JobChoice>& choices) {
    std::vector<SettingStep> steps;
    for (int32_t param = 0; param < kParamCount; ++param) {
        const char* pszOption = GetParamOption(param);
        const auto choice = std::find_if(choices.begin(), choices.end(),
                                         [param](const JobChoice& c) { return c.param == param; });
        if (!pszOption || choice == choices.end()) continue;

        std::vector<ChoiceValue> values = choice->values;
        // Origins compare by their place in ChoiceOrigin, so reordering that enum changes which
        // value is tried first. The stable sort leaves values of one origin in the order the host
        // gave them.
        std::stable_sort(
            values.begin(), values.end(),
            [](const ChoiceValue& a, const ChoiceValue& b) { return a.origin < b.origin; });
        SettingStep step;
        step.name = choice->name;
        step.rcsetupOption = pszOption;
        step.required = IsRequiredSetting(param);
        for (const ChoiceValue& value : values) {
            // Compares rcsetup's word, not the text as given: with A4 from the job, Letter from
            // the queue and A4 from the printer, the step holds A4 and then Letter, and A4 is
            // reported as the job option.
            const bool tried = std::any_of(
                step.values.begin(), step.values.end(),
                [&value](const SettingValue& earlier) { return earlier.word == value.word; });
            if (tried) continue;
            step.values.push_back({value.word, value.given, OriginText(value.origin)});
            if (step.required) break;
        }
        // A choice without values makes no step.
        if (!step.values.empty()) steps.push_back(std::move(step));
    }
    return steps;
}

std::string CollateWordForHandling(const std::string& handling) {
    if (handling == "separate-documents-collated-copies" || handling == "single-document" ||
        handling == "single-document-new-sheet")
        return "ON";
    if (handling == "separate-documents-uncollated-copies") return "OFF";
    return "";
}

// Numbers outside 3 to 5, 0 among them, give the empty word.
std::string ResolutionWordForQuality(int32_t quality) {
    switch (quality) {
    case 3:
    case 4:
        return "Normal";
    case 5:
        return "Fine";
    default:
        return "";
    }
}

std::string ColorWordForMode(const std::string& mode) {
    if (mode == "color") return "FullColor";
    if (mode == "auto") return "Auto";
    if (mode == "monochrome" || mode == "auto-monochrome" || mode == "process-monochrome" ||
        mode == "bi-level")
        return "Mono";
    return "";
}

}  // namespace qdpipeline
