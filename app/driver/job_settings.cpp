// IPP choices to rcsetup steps.

#include "job_settings.h"

#include <cstdlib>
#include <utility>

#include "job_choices.h"

// Papers are looked up in the printer's own list because their names depend on its sizes; other
// words come from shared tables. For example, "true" for kCollate becomes "ON".
std::string RcWordForChoice(const std::vector<PaperName>& papers, int param,
                            const std::string& ippValue) {
    if (param == kPageSize) {
        const std::string rc = PaperRcForPwg(papers, ippValue);
        return rc.empty() ? ippValue : rc;
    }
    // Numbers read the same in IPP and in the rc file, so they skip the word lookup, which would
    // find nothing.
    if (IsNumericParam(param)) return ippValue;
    if (param == kQDMonoColor) {
        // print-color-mode means the same through CUPS.
        const std::string rc = qdpipeline::ColorWordForMode(ippValue);
        return rc.empty() ? ippValue : rc;
    }
    const std::string rc = RcWordForIpp(param, ippValue);
    return rc.empty() ? ippValue : rc;
}

namespace {

// A missing attribute and an empty one both come back as "", which the callers take as not given.
std::string ValueOf(const IppValues& values, const std::string& name) {
    const auto found = values.find(name);
    return found == values.end() ? "" : found->second;
}

}  // namespace

// Each attribute gets an entry even when neither the job nor the printer has a value for it.
std::vector<IppChoice> JobIppChoices(const std::vector<VendorSetting>& vendor, const IppValues& job,
                                     const IppValues& defaults) {
    std::vector<IppChoice> choices;
    const auto add = [&](const std::string& attribute, int param, std::string jobValue) {
        // The default is looked up under the attribute's own name, so a value taken from
        // print-quality is still paired with the default of "resolution".
        choices.push_back({attribute, param, std::move(jobValue), ValueOf(defaults, attribute)});
    };
    for (const auto& standard :
         {std::make_pair("media", kPageSize), std::make_pair("media-type", kMediaType),
          std::make_pair("media-source", kInputSlot), std::make_pair("sides", kQDDuplex),
          std::make_pair("print-color-mode", kQDMonoColor), std::make_pair("copies", kCopies)})
        add(standard.first, standard.second, ValueOf(job, standard.first));
    for (const VendorSetting& setting : vendor) {
        std::string value = ValueOf(job, setting.ippName);
        // The substitute is stored as the job's own value, so PlanJobSettings marks it kJob rather
        // than as a printer default. It is used only if the printer offers the setting.
        if (value.empty() && setting.param == kCollate)
            value = CollateFromDocumentHandling(ValueOf(job, "multiple-document-handling"));
        if (value.empty() && setting.param == kQDResolution) {
            const std::string quality = ValueOf(job, "print-quality");
            if (!quality.empty()) value = ResolutionFromQuality(atoi(quality.c_str()));
        }
        add(setting.ippName, setting.param, value);
    }
    return choices;
}

// The job's value goes in before the default, and each keeps its IPP text beside the rc word. A
// choice with neither is still passed to the planner, with an empty list.
std::vector<qdpipeline::SettingStep> PlanJobSettings(const std::vector<PaperName>& papers,
                                                     const std::vector<IppChoice>& choices) {
    std::vector<qdpipeline::JobChoice> jobChoices;
    for (const IppChoice& choice : choices) {
        qdpipeline::JobChoice jobChoice;
        jobChoice.param = choice.param;
        jobChoice.name = choice.attribute;
        if (!choice.jobValue.empty())
            jobChoice.values.push_back({RcWordForChoice(papers, choice.param, choice.jobValue),
                                        choice.jobValue, qdpipeline::ChoiceOrigin::kJob});
        if (!choice.defaultValue.empty())
            jobChoice.values.push_back({RcWordForChoice(papers, choice.param, choice.defaultValue),
                                        choice.defaultValue,
                                        qdpipeline::ChoiceOrigin::kPrinterDefault});
        jobChoices.push_back(std::move(jobChoice));
    }
    return qdpipeline::PlanSettingSteps(jobChoices);
}

// The planner answers with an rc word, which is turned back into an IPP word so that
// RcWordForChoice can treat it like a value the job named itself. An empty answer stays empty.
std::string CollateFromDocumentHandling(const std::string& handling) {
    return IppWordForRc(kCollate, qdpipeline::CollateWordForHandling(handling));
}

// Takes the same way back through the word table, so "Fine" from the planner becomes "fine".
std::string ResolutionFromQuality(int quality) {
    return IppWordForRc(kQDResolution, qdpipeline::ResolutionWordForQuality(quality));
}
