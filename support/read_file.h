// Reading a whole file into memory: the one reader of small files (a PPD,
// paperinfo, a state file, a /proc entry) for the pipeline and both hosts.
#ifndef QD_READ_FILE_H
#define QD_READ_FILE_H

#include <cstddef>
#include <string>

// Reads a whole file of at most maxBytes (a PPD, paperinfo); 0 on success.
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string* pText);

#endif
