// Which rcsetup options a job sets, from its CUPS options and the queue's
// PPD defaults.
#ifndef QD_SETTING_PLAN_H
#define QD_SETTING_PLAN_H

#include <string>
#include <vector>

#include "cups_options.h"
#include "print_job.h"

// The steps are the job pipeline's: each names an rcsetup option and the
// values to try in order.
using qdpipeline::SettingStep;
using qdpipeline::SettingValue;

// The job's choices in the host's words: its own PPD options (or the IPP
// options multiple-document-handling, print-color-mode and print-quality
// where it names none), then the queue's default from the PPD (what lpadmin
// -o and the print dialogs show as the default). Copies come from the
// filter's copies argument. The planner (job_choices.h) orders them and
// says which are required.
std::vector<SettingStep> PlanSettings(const std::vector<CupsOption>& jobOptions,
                                      const std::vector<CupsOption>& ppdDefaults,
                                      const std::string& copies);

#endif
