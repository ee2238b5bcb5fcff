// Applying rcsetup's option/value pairs and rewriting the rc file.
#ifndef APPLY_OPTIONS_H
#define APPLY_OPTIONS_H

#include <cstddef>

#include "qdfiletool.h"

// Applies the pairs of ppszArgv[1...] in order with the checked setters;
// "-rcfile" pairs are passed over. Returns 0, or the code of the first pair
// that failed after reporting it (2, 11 or 12).
int ApplyCommandParameters(int argc, const char* const* ppszArgv, RcInfo* pRcInfo);

// Replaces the rc file at pszPath with the written form of the table, so
// that the path always holds the complete old or the complete new file.
// Returns 0, or 1 after reporting which path failed; on failure the old
// file is left in place and no other file is left behind.
int RewriteRcFile(const char* pszPath, const RcInfo* pRcInfo);

// Prints the one-line refusal of a text that does not fit its fixed buffer:
// "Error: <what> longer than <n> characters !!".
void ReportTooLong(const char* pszWhat, size_t nMaxChars);

#endif
