// Page start: the blank-page test and the PWG raster page header.
#ifndef PAGE_HEADER_H
#define PAGE_HEADER_H

#include <cstddef>
#include <cstdint>

#include "pwgfilter.h"

// Size of a PWG 5102.4 page header.
constexpr size_t kPageHeaderBytes = 1796;

// Fills the page header of a page printed with pOptions: every byte zero but
// the fields the printer needs, big-endian at their offsets.
void BuildPageHeader(const JobOptions* pOptions, uint8_t* pHeader);

// 1 when QDSkipBlank is ON and every byte of the page in hand is 0xFF (the
// page is left out), else 0. Sets bBlankPage accordingly; leaves it alone
// when QDSkipBlank has no current value.
int16_t IsBlankPage(JobOptions* pOptions, PageState* pState);

#endif
