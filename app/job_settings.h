// From a job's IPP choices to the rcsetup steps that set them in the job's
// copy of the rc file.
#ifndef QD_JOB_SETTINGS_H
#define QD_JOB_SETTINGS_H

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

// The rc word for an IPP value of the parameter: a paper's PWG name, an
// IPP keyword, "true"/"false" for an OFF/ON setting, a number for a
// numeric one. A value without an rc word is passed on as it is, so
// rcsetup refuses it.
std::string RcWordForChoice(const std::vector<PaperName>& papers, int param,
                            const std::string& ippValue);

// One step per choice that has a value and an rcsetup option: the job's
// value first ("job option"), then the printer's default ("printer
// default"); rcsetup keeps the rc value when it refuses both.
std::vector<qdpipeline::SettingStep> PlanJobSettings(const PrinterCaps& caps,
                                                     const std::vector<PaperName>& papers,
                                                     const std::vector<IppChoice>& choices);

// The collate choice a job makes with multiple-document-handling, or ""
// for a value that says nothing about collation.
std::string CollateFromDocumentHandling(const std::string& handling);

// The resolution choice a job makes with print-quality (the IPP enum:
// 3 draft, 4 normal, 5 high): "fine" for high, "normal" for the others, ""
// for a value that is none of them. The printer has no draft mode.
std::string ResolutionFromQuality(int quality);

#endif
