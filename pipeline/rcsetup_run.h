// A job's settings, set in the job's rc copy by the printer's own rcsetup
// (rcsetup_<printer> -rcfile <copy> OPTION VALUE ...), so every value is
// checked against the function list exactly as rcsetup checks it.
#ifndef QD_RCSETUP_RUN_H
#define QD_RCSETUP_RUN_H

#include <string>
#include <vector>

#include "job_children.h"
#include "job_messages.h"

namespace qdpipeline {

// One value to try for a setting, in rcsetup's words.
struct SettingValue {
    std::string word;    // what rcsetup is given
    std::string given;   // the choice as the job or the queue wrote it
    std::string origin;  // such as "job option" or "queue default"
};

// One setting of the job: the values are tried in order until rcsetup
// accepts one. A refused value (rcsetup status 2, 11 or 12) gives a
// WARNING naming the option, the value and its origin, and the next value
// is tried; when none is accepted the printer's rc value stays. A required
// step (paper, copies: a silent substitute would print something else than
// asked) has no fallback: a refusal fails the job with an ERROR.
struct SettingStep {
    std::string name;           // what the user knows it by ("MediaType", "copies")
    std::string rcsetupOption;  // such as "-md"
    std::vector<SettingValue> values;
    bool required = false;
};

// Runs rcsetupPath -rcfile rcPath OPTION VALUE for each step, in order
// (see SettingStep); when every first value is accepted, all in one run.
// Fails on any other rcsetup status; a cancelled job returns 0.
int ApplySettingSteps(const std::vector<SettingStep>& steps, const std::string& rcsetupPath,
                      const std::string& rcPath, JobChildren& children,
                      const JobMessages& messages);

}  // namespace qdpipeline

#endif
