// A job's settings reach rcsetup in rcsetup's words: the job's own choice
// first, then the queue's default, and copies from the copies argument.

#include "setting_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups_options.h"
#include "param_name.h"

namespace {

// "name option: word(origin) word(origin)" per step, for whole-plan checks.
std::vector<std::string> Describe(const std::vector<SettingStep>& steps) {
    // Turns each step into one line, with its values in the order they are to be tried, so one
    // vector comparison covers the steps, their order and the origin of each value.
    std::vector<std::string> lines;
    for (const SettingStep& step : steps) {
        std::string line = step.name + " " + step.rcsetupOption + ":";
        for (const SettingValue& value : step.values)
            line += " " + value.word + "(" + value.origin + ")";
        lines.push_back(line);
    }
    return lines;
}

// Job options and queue defaults go through the same parser, so both are written as CUPS option
// strings here.
std::vector<std::string> Plan(const std::string& job, const std::string& defaults,
                              const std::string& copies = "1") {
    return Describe(PlanSettings(ParseCupsOptions(job), ParseCupsOptions(defaults), copies));
}

TEST(SettingPlan, TriesTheJobChoiceBeforeTheQueueDefaultAndEndsWithCopies) {
    // MediaType is set on both sides and gets two values, the job's in front; PageSize has only
    // the queue's. The copies count comes from the third argument and is labelled as a job option.
    EXPECT_EQ(Plan("MediaType=Thick", "MediaType=Plain PageSize=A4", "3"),
              (std::vector<std::string>{"MediaType -md: Thick(job option) Plain(queue default)",
                                        "PageSize -pt: A4(queue default)",
                                        "copies -copies: 3(job option)"}));
}

TEST(SettingPlan, LeavesOutWhatNeitherTheJobNorTheQueueSets) {
    // Options the plan does not know are dropped without an error, and the copies step remains
    // even when nothing else is set.
    EXPECT_EQ(Plan("job-uuid=urn:x number-up=1 Brightness=5", ""),
              (std::vector<std::string>{"copies -copies: 1(job option)"}));
}

TEST(SettingPlan, ListsEveryPpdOptionInRcsetupOrder) {
    // The job names its options in a different order from the expected steps, so the order must
    // come from the planner. Copies stands fifth, between QDResolution and Collate.
    EXPECT_EQ(Plan("QDSkipBlank=True Duplex=DuplexTumble TonerSaveMode=True QDColorMatching=Vivid "
                   "ColorModel=Gray Collate=True QDResolution=Normal InputSlot=Tray2 "
                   "PageSize=Letter MediaType=Glossy",
                   ""),
              (std::vector<std::string>{
                  "MediaType -md: Glossy(job option)", "PageSize -pt: Letter(job option)",
                  "InputSlot -inslot: Tray2(job option)", "QDResolution -reso: Normal(job option)",
                  "copies -copies: 1(job option)", "Collate -collate: ON(job option)",
                  "ColorModel -corm: Mono(job option)", "QDColorMatching -cm: Vivid(job option)",
                  "TonerSaveMode -ts: ON(job option)", "Duplex -duplex: DuplexTumble(job option)",
                  "QDSkipBlank -sb: ON(job option)"}));
}

// A single job option written as name=choice, and the word rcsetup must be given for it.
struct WordCase {
    const char* option;
    const char* word;
};

class PpdChoiceWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(PpdChoiceWords, BecomeRcsetupWords) {
    const std::vector<SettingStep> steps =
        PlanSettings(ParseCupsOptions(GetParam().option), {}, "1");
    // With no queue defaults, one option gives exactly its own step and the copies step.
    ASSERT_EQ(steps.size(), 2u) << GetParam().option;
    // The option's step and the copies step, in table order.
    const SettingStep& step = steps[0].name == "copies" ? steps[1] : steps[0];
    EXPECT_EQ(step.values.at(0).word, GetParam().word) << GetParam().option;
    // The given field keeps the choice as the job wrote it, while word holds the translation:
    // ColorModel=RGB has given RGB and word Auto. For "MediaType=" both are empty.
    EXPECT_EQ(step.values.at(0).given,
              std::string(GetParam().option).substr(std::string(GetParam().option).find('=') + 1));
}

// Boolean words are recognised in any of the spellings listed, whatever their case, but colour
// words must match exactly: Gray becomes Mono and gray stays gray. An empty choice still produces
// a step.
INSTANTIATE_TEST_SUITE_P(
    Table, PpdChoiceWords,
    ::testing::Values(WordCase{"ColorModel=RGB", "Auto"}, WordCase{"ColorModel=CMYK", "FullColor"},
                      WordCase{"ColorModel=Gray", "Mono"},
                      // rcsetup's own words and unknown words go on unchanged: rcsetup judges.
                      WordCase{"ColorModel=Mono", "Mono"}, WordCase{"ColorModel=gray", "gray"},
                      WordCase{"Collate=True", "ON"}, WordCase{"Collate=false", "OFF"},
                      WordCase{"TonerSaveMode=yes", "ON"}, WordCase{"TonerSaveMode=No", "OFF"},
                      WordCase{"QDSkipBlank=on", "ON"}, WordCase{"QDSkipBlank=OFF", "OFF"},
                      WordCase{"QDSkipBlank=maybe", "maybe"}, WordCase{"MediaType=Thick", "Thick"},
                      WordCase{"PageSize=Qd3x5", "Qd3x5"},
                      WordCase{"Duplex=DuplexNoTumble", "DuplexNoTumble"},
                      WordCase{"MediaType=", ""}),
    QD_CASE_NAMES(WordCase, option));

// A null word means that the plan must hold no Collate step at all, which differs from a step that
// says OFF.
struct CollateCase {
    const char* options;
    const char* word;  // nullptr: no Collate step
};

class IppCollation : public ::testing::TestWithParam<CollateCase> {};

TEST_P(IppCollation, SetsCollateUnlessTheJobNamesCollateItself) {
    const std::vector<SettingStep> steps =
        PlanSettings(ParseCupsOptions(GetParam().options), {}, "2");
    // Points into steps, which lives until the end of the test.
    const SettingStep* pCollate = nullptr;
    for (const SettingStep& step : steps)
        if (step.name == "Collate") pCollate = &step;
    // Must return here, since the checks below read a step that this case does not have.
    if (!GetParam().word) {
        EXPECT_EQ(pCollate, nullptr) << GetParam().options;
        return;
    }
    ASSERT_NE(pCollate, nullptr) << GetParam().options;
    EXPECT_EQ(pCollate->values.at(0).word, GetParam().word) << GetParam().options;
}

// An unknown handling value sets nothing instead of falling back to ON or OFF. A bare "collate"
// counts as true. In the last row single-document alone would give ON, but the job's own
// Collate=False wins.
INSTANTIATE_TEST_SUITE_P(
    Table, IppCollation,
    ::testing::Values(
        CollateCase{"multiple-document-handling=separate-documents-collated-copies", "ON"},
        CollateCase{"multiple-document-handling=single-document", "ON"},
        CollateCase{"multiple-document-handling=single-document-new-sheet", "ON"},
        CollateCase{"multiple-document-handling=separate-documents-uncollated-copies", "OFF"},
        CollateCase{"multiple-document-handling=unknown", nullptr}, CollateCase{"collate", "ON"},
        CollateCase{"Collate=False multiple-document-handling=single-document", "OFF"}),
    QD_CASE_NAMES(CollateCase, options));

}  // namespace
