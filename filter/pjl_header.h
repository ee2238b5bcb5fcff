// PJL text of the job header and footer.
#ifndef PJL_HEADER_H
#define PJL_HEADER_H

#include <cstdint>

#include "pwgfilter.h"

// Writes the PJL job header of a job with pOptions to pStream, the
// environment giving its identity (PASSWORD, OWNER, TITLE, OUTPUTTRAY), up to
// the switch to the PWG raster language.
void WritePjlHeader(OutputStream* pStream, const JobOptions* pOptions);

// Writes the PJL footer that follows the gzip member.
void WritePjlFooter(OutputStream* pStream);

// The PJL word (with its line feed) of an inner value of PageSize,
// MediaType or InputSlot; nullptr when the value has none of its own and
// the header falls back to LETTER, REGULAR or AUTO.
const char* FindPaperWord(int16_t nPaperSize);
const char* FindMediaWord(int16_t nMediaType);
const char* FindTrayWord(int16_t nInputSlot);

#endif
