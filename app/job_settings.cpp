// IPP choices to rcsetup steps.

#include "job_settings.h"

// Turns IPP choices into ordered candidate values for rcsetup. PlanJobSettings builds one step per
// usable choice and has RcWordForChoice translate each value, while the two functions at the end
// derive collate and resolution choices from other IPP attributes. No state is kept, and an
// untranslatable value travels on unchanged instead of being dropped.
std::string RcWordForChoice(const std::vector<PaperName>& papers, int param,
                            const std::string& ippValue) {
    if (param == kPageSize) {
        const std::string rc = PaperRcForPwg(papers, ippValue);
        return rc.empty() ? ippValue : rc;
    }
    if (IsNumericParam(param)) return ippValue;
    const std::string rc = RcWordForIpp(param, ippValue);
    return rc.empty() ? ippValue : rc;
}

std::vector<qdpipeline::SettingStep> PlanJobSettings(const PrinterCaps& caps,
                                                     const std::vector<PaperName>& papers,
                                                     const std::vector<IppChoice>& choices) {
    std::vector<qdpipeline::SettingStep> steps;
    for (const IppChoice& choice : choices) {
        // The row number indexes caps.params below, so it must be checked first.
        if (choice.param < 0 || choice.param >= kParamCount) continue;
        const std::string& option = caps.params[static_cast<size_t>(choice.param)].option;
        // An empty option means there is nothing to pass to rcsetup for this parameter.
        if (option.empty()) continue;
        qdpipeline::SettingStep step;
        step.name = choice.attribute;
        step.rcsetupOption = option;
        if (!choice.jobValue.empty())
            step.values.push_back({RcWordForChoice(papers, choice.param, choice.jobValue),
                                   choice.jobValue, "job option"});
        // A default equal to the job's value would only repeat the same attempt; "4" with default
        // "1" gives two values, "1" with "1" gives one.
        if (!choice.defaultValue.empty() && choice.defaultValue != choice.jobValue)
            step.values.push_back({RcWordForChoice(papers, choice.param, choice.defaultValue),
                                   choice.defaultValue, "printer default"});
        if (!step.values.empty()) steps.push_back(step);
    }
    return steps;
}

std::string CollateFromDocumentHandling(const std::string& handling) {
    if (handling == "separate-documents-collated-copies") return "true";
    if (handling == "separate-documents-uncollated-copies") return "false";
    return "";
}

std::string ResolutionFromQuality(int quality) {
    switch (quality) {
    case 3:
    case 4:
        return "normal";
    case 5:
        return "fine";
    default:
        return "";
    }
}
