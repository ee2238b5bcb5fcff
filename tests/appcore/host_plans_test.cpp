// Both hosts plan a job alike: one intent, written in the CUPS wrapper's
// words (PPD and IPP options as CUPS passes them, the queue's PPD defaults,
// the copies argument) and in the Printer Application's (IPP attributes as
// PAPPL merged them, the printer's defaults), gives the same rcsetup steps
// through each host's mapping and the one planner: the same options,
// words, required flags, kinds of origin and order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cups_options.h"
#include "driver/job_settings.h"
#include "example_printer.h"
#include "param_name.h"
#include "setting_plan.h"

namespace {

// Runs each row of one table through both hosts and compares the results with the same expected
// steps. On the CUPS side the option strings are parsed and PlanSettings plans them together with
// the copies argument. On the application's side JobIppChoices pairs the job's attributes with the
// printer's defaults and PlanJobSettings plans the pairs. Describe then writes either plan as
// lines of text, so that a difference in option, word, origin, required flag or order shows as a
// difference between strings.
struct Intent {
    const char* pszName;
    std::string cupsJob;       // the job's option string
    // An empty string means the queue sets no default, and the steps then hold the job's value
    // alone.
    std::string cupsDefaults;  // the queue's defaults, as *Default<Option> lines give them
    // Counts as the job's own value even when it is 1, so each row also has copies among the
    // application's job attributes.
    std::string copies;        // CUPS's copies argument
    IppValues appJob;
    IppValues appDefaults;
    std::vector<std::string> steps;  // "option word(job|default)... [required]"
};

// A queue default and a printer default are the same kind of origin.
std::vector<std::string> Describe(const std::vector<qdpipeline::SettingStep>& steps) {
    std::vector<std::string> lines;
    for (const qdpipeline::SettingStep& step : steps) {
        std::string line = step.rcsetupOption;
        // Keeps the values in the order they are tried. Only the exact text "job option" counts as
        // the job's; other origins are written as a default, because the hosts may name theirs
        // differently.
        for (const qdpipeline::SettingValue& value : step.values)
            line += " " + value.word + (value.origin == "job option" ? "(job)" : "(default)");
        // A required step ends in this word: "-pt Letter(job) required" against "-duplex
        // DuplexNoTumble(job) None(default)".
        lines.push_back(line + (step.required ? " required" : ""));
    }
    return lines;
}

class HostPlans : public ::testing::TestWithParam<Intent> {};

TEST_P(HostPlans, GiveTheSameStepsForTheSameIntent) {
    // Needed on the application's side alone, to turn media names such as iso_a4_210x297mm into
    // A4; static, so that the example printer is read once.
    static const std::vector<PaperName> papers = PaperNames(ExampleCaps());
    const Intent& intent = GetParam();
    const std::vector<std::string> cups = Describe(PlanSettings(
        ParseCupsOptions(intent.cupsJob), ParseCupsOptions(intent.cupsDefaults), intent.copies));
    // VendorSettings names the settings beyond the standard IPP ones, such as toner-save, which
    // the choices must cover too.
    const std::vector<std::string> app = Describe(PlanJobSettings(
        papers, JobIppChoices(VendorSettings(), intent.appJob, intent.appDefaults)));
    // Each plan is compared with the table and not with the other plan, so a mistake common to
    // both hosts still fails, and the failure tells which host differs.
    EXPECT_EQ(cups, intent.steps);
    EXPECT_EQ(app, intent.steps);
}

// Steps come in the planner's order, not in the order of the options: paper, resolution, media
// type and tray stand before the copies; sides, collation, colour and the switches after them. In
// the first row the job's Letter stands alone although the default is A4, since a required step
// takes the job's value or, without one, the default. The sides in the same row are not required
// and keep None as a second value to try. A new row needs the same intent in both vocabularies,
// for example ColorModel=RGB beside print-color-mode auto.
INSTANTIATE_TEST_SUITE_P(
    Table, HostPlans,
    ::testing::Values(
        Intent{"paper copies and sides of the job over the defaults",
               "PageSize=Letter Duplex=DuplexNoTumble",
               "PageSize=A4 Duplex=None",
               "2",
               {{"media", "na_letter_8.5x11in"}, {"sides", "two-sided-long-edge"}, {"copies", "2"}},
               {{"media", "iso_a4_210x297mm"}, {"sides", "one-sided"}},
               {"-pt Letter(job) required", "-copies 2(job) required",
                "-duplex DuplexNoTumble(job) None(default)"}},
        Intent{"paper of the default when the job names none",
               "",
               "PageSize=A4",
               "1",
               {{"copies", "1"}},
               {{"media", "iso_a4_210x297mm"}},
               {"-pt A4(default) required", "-copies 1(job) required"}},
        Intent{"single-document collates",
               "multiple-document-handling=single-document",
               "Collate=False",
               "3",
               {{"multiple-document-handling", "single-document"}, {"copies", "3"}},
               {{"collate", "false"}},
               {"-copies 3(job) required", "-collate ON(job) OFF(default)"}},
        Intent{"uncollated copies",
               "multiple-document-handling=separate-documents-uncollated-copies",
               "Collate=True",
               "2",
               {{"multiple-document-handling", "separate-documents-uncollated-copies"},
                {"copies", "2"}},
               {{"collate", "true"}},
               {"-copies 2(job) required", "-collate OFF(job) ON(default)"}},
        Intent{"the jobs own collate wins over its document handling",
               "Collate=False multiple-document-handling=single-document",
               "",
               "2",
               {{"collate", "false"},
                {"multiple-document-handling", "single-document"},
                {"copies", "2"}},
               {},
               {"-copies 2(job) required", "-collate OFF(job)"}},
        Intent{"high quality is the fine resolution",
               "print-quality=5",
               "QDResolution=Normal",
               "1",
               {{"print-quality", "5"}, {"copies", "1"}},
               {{"resolution", "normal"}},
               {"-reso Fine(job) Normal(default)", "-copies 1(job) required"}},
        Intent{"draft quality is the normal resolution",
               "print-quality=3",
               "",
               "1",
               {{"print-quality", "3"}, {"copies", "1"}},
               {},
               {"-reso Normal(job)", "-copies 1(job) required"}},
        Intent{"colour on a grey default",
               "print-color-mode=color",
               "ColorModel=Gray",
               "1",
               {{"print-color-mode", "color"}, {"copies", "1"}},
               {{"print-color-mode", "monochrome"}},
               {"-copies 1(job) required", "-corm FullColor(job) Mono(default)"}},
        Intent{"grey on an automatic default",
               "print-color-mode=monochrome",
               "ColorModel=RGB",
               "1",
               {{"print-color-mode", "monochrome"}, {"copies", "1"}},
               {{"print-color-mode", "auto"}},
               {"-copies 1(job) required", "-corm Mono(job) Auto(default)"}},
        Intent{"media type and tray",
               "MediaType=Thick InputSlot=MPTray",
               "MediaType=Plain InputSlot=AutoSelect",
               "1",
               {{"media-type", "stationery-heavyweight"},
                {"media-source", "by-pass-tray"},
                {"copies", "1"}},
               {{"media-type", "stationery"}, {"media-source", "auto"}},
               {"-md Thick(job) Plain(default)", "-inslot MPTray(job) AutoSelect(default)",
                "-copies 1(job) required"}},
        Intent{"a default equal to the jobs value is not tried twice",
               "MediaType=Plain",
               "MediaType=Plain",
               "1",
               {{"media-type", "stationery"}, {"copies", "1"}},
               {{"media-type", "stationery"}},
               {"-md Plain(job)", "-copies 1(job) required"}},
        Intent{"switches of the vendor settings",
               "TonerSaveMode=True QDSkipBlank=True",
               "TonerSaveMode=False",
               "1",
               {{"toner-save", "true"}, {"skip-blank-pages", "true"}, {"copies", "1"}},
               {{"toner-save", "false"}},
               {"-copies 1(job) required", "-ts ON(job) OFF(default)", "-sb ON(job)"}},
        Intent{"colour matching by default only",
               "",
               "QDColorMatching=Vivid",
               "1",
               {{"copies", "1"}},
               {{"color-matching", "vivid"}},
               {"-copies 1(job) required", "-cm Vivid(default)"}}),
    QD_CASE_NAMES(Intent, pszName));

}  // namespace
