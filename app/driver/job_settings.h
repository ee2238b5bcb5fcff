// From a job's IPP choices to the rcsetup steps that set them in the job's
// copy of the rc file.
#ifndef QD_JOB_SETTINGS_H
#define QD_JOB_SETTINGS_H

#include <map>
#include <string>
#include <vector>

#include "ipp_choices.h"
#include "print_job.h"
#include "printer_caps.h"

// One setting as IPP gives it: the job's value (empty when the job left it
// out) and the printer's default (empty when there is none).
struct IppChoice {
    std::string attribute;  // "media", "sides", "toner-save", ...
    int param = 0;          // its parameter row
    std::string jobValue;
    std::string defaultValue;
};

// IPP attributes as text by name: those the job gave, or the printer's
// defaults (by the attribute's own name, without "-default").
using IppValues = std::map<std::string, std::string>;

// The application's words for a job's choices: media, media-type,
// media-source, sides, print-color-mode, copies, then the offered vendor
// attributes. multiple-document-handling stands for collate, and
// print-quality (its enum number) for resolution, where the job names
// neither itself.
std::vector<IppChoice> JobIppChoices(const std::vector<VendorSetting>& vendor, const IppValues& job,
                                     const IppValues& defaults);

// The rc word for an IPP value of the parameter: a paper's PWG name, an
// IPP keyword, "true"/"false" for an OFF/ON setting, a number for a
// numeric one. A value without an rc word is passed on as it is, so
// rcsetup refuses it.
std::string RcWordForChoice(const std::vector<PaperName>& papers, int param,
                            const std::string& ippValue);

// The job's choices in rc words, the job's value ("job option") and the
// printer's default ("printer default"), made into steps by the planner
// (job_choices.h), which says what is required and what falls back.
std::vector<qdpipeline::SettingStep> PlanJobSettings(const std::vector<PaperName>& papers,
                                                     const std::vector<IppChoice>& choices);

// The collate choice ("true", "false") a job makes with
// multiple-document-handling, or "" for a value that says nothing about
// collation; the planner's meaning (job_choices.h).
std::string CollateFromDocumentHandling(const std::string& handling);

// The resolution choice ("normal", "fine") a job makes with print-quality
// (the IPP enum: 3 draft, 4 normal, 5 high), or "" for a value that is
// none of them; the planner's meaning (job_choices.h).
std::string ResolutionFromQuality(int quality);

#endif
