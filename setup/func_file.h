// Function list of a printer model: which items and numeric ranges the
// model supports.
#ifndef FUNC_FILE_H
#define FUNC_FILE_H

#include "qdfiletool.h"

// Marks in pRcInfo the items the file lists as available and stores the
// numeric ranges it gives. Returns 0, or 1 after reporting error 1 when the
// file cannot be opened. Lines that do not parse are passed over.
int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo);

#endif
