// The job's settings through rcsetup.

#include "rcsetup_run.h"

#include <cstddef>

#include "child_process.h"

namespace qdpipeline {

namespace {

// rcsetup's statuses for a value it refuses: unknown word, item the
// function list does not allow, number out of range.
constexpr int kRefusedStatuses[] = {2, 11, 12};

bool IsRefusal(int status) {
    for (int refused : kRefusedStatuses)
        if (status == refused) return true;
    return false;
}

// Sets every step's first value in one rcsetup run; false when a value
// was refused (nothing is written then) or the run failed.
bool SetFirstValuesAtOnce(const std::vector<SettingStep>& steps, const std::string& rcsetupPath,
                          const std::string& rcPath, JobChildren& children) {
    ChildLaunch launch;
    launch.argv = {rcsetupPath, "-rcfile", rcPath};
    size_t settings = 0;
    for (const SettingStep& step : steps) {
        if (step.values.empty()) continue;
        launch.argv.insert(launch.argv.end(), {step.rcsetupOption, step.values.front().word});
        ++settings;
    }
    if (settings < 2) return false;  // one setting: its own run below is this run
    // A refusal is told again by the run of that step.
    launch.stdoutFd = launch.stderrFd = kChildDevNull;
    const pid_t pid = children.Launch(launch, JobChildren::kSetup);
    return pid > 0 && children.Reap(pid, JobChildren::kSetup) == 0;
}

}  // namespace

int ApplySettingSteps(const std::vector<SettingStep>& steps, const std::string& rcsetupPath,
                      const std::string& rcPath, JobChildren& children,
                      const JobMessages& messages) {
    // Usually every first value is accepted, and one run (each costs a
    // program start) does what a run per setting would: rcsetup sets its
    // pairs in order and writes only when all are accepted.
    if (SetFirstValuesAtOnce(steps, rcsetupPath, rcPath, children)) return 0;
    for (const SettingStep& step : steps) {
        for (const SettingValue& value : step.values) {
            if (children.Cancelled()) return 0;
            ChildLaunch launch;
            launch.argv = {rcsetupPath, "-rcfile", rcPath, step.rcsetupOption, value.word};
            // The host's output carries nothing but the print job: what
            // rcsetup prints goes with its messages.
            ChildMessages lines(messages, false);
            launch.stdoutFd = launch.stderrFd = lines.ChildFd();
            const pid_t pid = children.Launch(launch, JobChildren::kSetup);
            lines.Start();
            const int status = pid > 0 ? children.Reap(pid, JobChildren::kSetup) : -1;
            lines.Finish();
            // A cancel ends rcsetup too (CUPS signals the whole group).
            if (children.Cancelled()) return 0;
            if (status == 0) break;
            if (!IsRefusal(status)) {
                messages.Say(Severity::kError, "Settings: " + rcsetupPath + " failed with status " +
                                                   std::to_string(status));
                return 1;
            }
            if (step.required) {
                messages.Say(Severity::kError, "Settings: the printer does not accept " +
                                                   step.name + "=" + value.given + " (" +
                                                   value.origin + ")");
                return 1;
            }
            messages.Say(Severity::kWarning, "Ignoring " + step.name + "=" + value.given + " (" +
                                                 value.origin +
                                                 "): the printer does not accept it");
        }
    }
    return 0;
}

}  // namespace qdpipeline
