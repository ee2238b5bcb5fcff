// Feeds a printer's output file through the stream decoder, for the job
// checkers of the CUPS and Printer Application tests.
#ifndef QD_TEST_JOB_FILE_H
#define QD_TEST_JOB_FILE_H

#include "pwgdecode.h"

// Reads the file in pieces into pDecoder and finishes it. False when the
// file cannot be read or is not a sequence of complete jobs; what and where
// is then written to standard error.
bool FeedJobFile(const char* pszPath, PwgStreamDecoder* pDecoder);

#endif
