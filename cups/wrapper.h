// The CUPS filter qdpwg-wrapper: renders a PDF or PostScript job with
// Ghostscript and hands the pages to pwgfilter with the job's settings.
#ifndef QD_WRAPPER_H
#define QD_WRAPPER_H

// argv as CUPS gives it: job-id user title copies options [file].
// Returns the exit status: 0 when the job was printed (or cancelled and
// closed cleanly), 1 when it failed, with an ERROR: line on standard error.
int RunWrapper(int argc, char** argv);

#endif
