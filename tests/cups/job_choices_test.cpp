// The planner's one rule, whatever order a host gives its choices in:
// steps in the table's order, values by origin and each word once, paper
// and copies with one value only, nothing for a row rcsetup cannot set.

#include "job_choices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qdfiletool.h"

namespace {

using qdpipeline::ChoiceOrigin;
using qdpipeline::JobChoice;

// Each step becomes one line, so a failed comparison shows the whole plan as text.
std::vector<std::string> Describe(const std::vector<qdpipeline::SettingStep>& steps) {
    std::vector<std::string> lines;
    for (const qdpipeline::SettingStep& step : steps) {
        std::string line = step.name + " " + step.rcsetupOption + ":";
        // The word is what rcsetup is given, and the text after "=" is what the host said, as in
        // DuplexTumble=two-sided-short-edge.
        for (const qdpipeline::SettingValue& value : step.values)
            line += " " + value.word + "=" + value.given + "(" + value.origin + ")";
        lines.push_back(line + (step.required ? " required" : ""));
    }
    return lines;
}

TEST(JobChoices, BecomeStepsByOneRuleWhateverTheirOrder) {
    // The rows are out of table order and their values out of origin order. Two rows share
    // kQDDuplex, one has no values, and kLanguage is a row that yields no step.
    const std::vector<JobChoice> choices = {
        {kQDDuplex,
         "sides",
         {{"None", "one-sided", ChoiceOrigin::kPrinterDefault},
          {"DuplexTumble", "two-sided-short-edge", ChoiceOrigin::kJob}}},
        {kCopies,
         "copies",
         {{"1", "1", ChoiceOrigin::kQueueDefault}, {"5", "5", ChoiceOrigin::kJob}}},
        {kPageSize, "media", {{"A4", "a4", ChoiceOrigin::kQueueDefault}}},
        {kMediaType,
         "MediaType",
         {{"Thick", "Thick", ChoiceOrigin::kJob},
          {"Plain", "Plain", ChoiceOrigin::kPrinterDefault},
          {"Thick", "Thick", ChoiceOrigin::kQueueDefault},
          {"Plain", "Plain", ChoiceOrigin::kQueueDefault}}},
        {kQDDuplex, "Duplex", {{"DuplexNoTumble", "DuplexNoTumble", ChoiceOrigin::kJob}}},
        {kLanguage, "language", {{"us", "us", ChoiceOrigin::kJob}}},
        {kTonerSaveMode, "toner-save", {}},
    };
    // A job option comes before a queue default, and that before a printer default. MediaType's
    // four values shrink to two, each word keeping its strongest origin: Thick from the job, Plain
    // from the queue. Copies keeps only the job's 5 and drops the queue's 1. Of the two duplex
    // rows the first, sides, makes the step, and the later Duplex row adds nothing, though its
    // value is a job option too.
    EXPECT_EQ(
        Describe(qdpipeline::PlanSettingSteps(choices)),
        (std::vector<std::string>{
            "MediaType -md: Thick=Thick(job option) Plain=Plain(queue default)",
            "media -pt: A4=a4(queue default) required", "copies -copies: 5=5(job option) required",
            "sides -duplex: DuplexTumble=two-sided-short-edge(job option) "
            "None=one-sided(printer default)"}));
}

TEST(JobChoices, IppWordsMeanTheSameForBothHosts) {
    // Only the uncollated handling turns collation off; a single document counts as collated.
    EXPECT_EQ(qdpipeline::CollateWordForHandling("single-document"), "ON");
    EXPECT_EQ(qdpipeline::CollateWordForHandling("single-document-new-sheet"), "ON");
    EXPECT_EQ(qdpipeline::CollateWordForHandling("separate-documents-collated-copies"), "ON");
    EXPECT_EQ(qdpipeline::CollateWordForHandling("separate-documents-uncollated-copies"), "OFF");
    // An empty word means there is no translation. It is not a default, so a caller has to tell it
    // apart from a setting.
    EXPECT_EQ(qdpipeline::CollateWordForHandling("other"), "");
    // IPP's draft quality, 3, has no word of its own and shares Normal with 4. The standard's
    // values end at 5, so 6 gives nothing.
    EXPECT_EQ(qdpipeline::ResolutionWordForQuality(3), "Normal");
    EXPECT_EQ(qdpipeline::ResolutionWordForQuality(4), "Normal");
    EXPECT_EQ(qdpipeline::ResolutionWordForQuality(5), "Fine");
    EXPECT_EQ(qdpipeline::ResolutionWordForQuality(6), "");
    EXPECT_EQ(qdpipeline::ColorWordForMode("color"), "FullColor");
    EXPECT_EQ(qdpipeline::ColorWordForMode("auto"), "Auto");
    // All four ways of asking for no colour fall together into one word.
    for (const char* mode : {"monochrome", "auto-monochrome", "process-monochrome", "bi-level"})
        EXPECT_EQ(qdpipeline::ColorWordForMode(mode), "Mono") << mode;
    // RGB names a colour space and is not an IPP colour mode, so it gets no word.
    EXPECT_EQ(qdpipeline::ColorWordForMode("RGB"), "");
}

}  // namespace
