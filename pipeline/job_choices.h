// A job's choices and the one rule that turns them into rcsetup steps. The
// hosts only translate their own words into choices: the CUPS wrapper its
// PPD options and the IPP options CUPS passes on, the Printer Application
// its IPP attributes. What is required, what falls back, in which order
// the settings are set and what the IPP words that reach both hosts mean
// is decided here, once.
#ifndef QD_JOB_CHOICES_H
#define QD_JOB_CHOICES_H

#include <cstdint>
#include <string>
#include <vector>

#include "rcsetup_run.h"

namespace qdpipeline {

// Where a value comes from, in the order the values are tried.
enum class ChoiceOrigin { kJob, kQueueDefault, kPrinterDefault };

struct ChoiceValue {
    std::string word;   // rcsetup's word, such as "Letter" or "ON"
    std::string given;  // as the job or the default wrote it, for the messages
    ChoiceOrigin origin = ChoiceOrigin::kJob;
};

// What a job chooses for one parameter row of the settings library.
struct JobChoice {
    int32_t param = 0;                // ParamIndex: kPageSize, kCopies, kCollate, ...
    std::string name;                 // what the user knows it by: "PageSize", "media"
    std::vector<ChoiceValue> values;  // in any order
};

// Paper and copies: a substitute would print something else than asked,
// so the printer's refusal fails the job instead ("never replaced
// silently").
bool IsRequiredSetting(int32_t param);

// The steps for PrintJob::ApplySettings:
// - one step per parameter that rcsetup has an option for, in the table's
//   order (the rc file's); a later choice for a parameter already chosen
//   is passed over;
// - its values by origin (job, queue default, printer default), each word
//   once;
// - a required setting keeps only its first value, so a refusal ends the
//   job; any other falls back to its next value with a warning, and when
//   every value is refused the rc file's value stays.
std::vector<SettingStep> PlanSettingSteps(const std::vector<JobChoice>& choices);

// IPP words that reach both hosts, as rc words ("" for a word that says
// nothing about the setting):
// multiple-document-handling: the two single-document values and
// separate-documents-collated-copies collate ("ON"), as CUPS takes them;
// separate-documents-uncollated-copies does not ("OFF").
std::string CollateWordForHandling(const std::string& handling);
// print-quality (3 draft, 4 normal, 5 high): high is "Fine", normal and
// draft are "Normal" (the printer has no draft mode).
std::string ResolutionWordForQuality(int32_t quality);
// print-color-mode: color is "FullColor", auto is "Auto", monochrome,
// auto-monochrome, process-monochrome and bi-level are "Mono".
std::string ColorWordForMode(const std::string& mode);

}  // namespace qdpipeline

#endif
