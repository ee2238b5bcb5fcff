// Which of the queue's papers a job asks for: its PageSize, or the IPP
// media name when CUPS could not map that to a PageSize itself.
#ifndef QD_PAPER_CHOICE_H
#define QD_PAPER_CHOICE_H

#include <string>
#include <vector>

#include "cups_options.h"
#include "ppd_settings.h"

struct PaperChoice {
    std::string paper;  // a PPD PageSize choice; empty: the job names no paper
    std::string note;   // how a media name was mapped, for the log; may be empty
    std::string error;  // set when the job names a paper the printer lacks
};

// A name matches a choice without regard to case; a size name (PWG
// self-describing such as iso_dl_110x220mm, Custom.100x150mm, 4x6in, or a
// common name such as DL, C5, Letter) matches the paper of the same
// dimensions within 2 points. Parts of a media list that name a media type
// or input slot of the PPD are passed over.
PaperChoice ChoosePaper(const std::vector<CupsOption>& jobOptions, const PpdSettings& ppd);

#endif
