// Which rcsetup options a job sets, from its CUPS options and the queue's
// PPD defaults.
#ifndef QD_SETTING_PLAN_H
#define QD_SETTING_PLAN_H

#include <string>
#include <vector>

#include "cups_options.h"

// One value to try for a setting, in rcsetup's words.
struct SettingValue {
    std::string word;    // what rcsetup is given
    std::string given;   // the choice as the job or the PPD wrote it
    std::string origin;  // "job option" or "queue default"
};

// One setting of the job: the values are tried in order until rcsetup
// accepts one; when none is accepted the printer's rc value stays.
struct SettingStep {
    std::string name;           // the PPD option (or "copies")
    std::string rcsetupOption;  // such as "-md"
    std::vector<SettingValue> values;
};

// The job's own choice comes first, then the queue's default from the PPD
// (what lpadmin -o and the print dialogs show as the default). Copies
// come from the filter's copies argument.
std::vector<SettingStep> PlanSettings(const std::vector<CupsOption>& jobOptions,
                                      const std::vector<CupsOption>& ppdDefaults,
                                      const std::string& copies);

#endif
