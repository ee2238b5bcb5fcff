// Why a temporary file of the job (a page spool file, the copy file) could
// not be made or written, in words a user can act on: which directory ran
// out of room, how much the file needed and how much is free there.
#ifndef TEMP_ROOM_H
#define TEMP_ROOM_H

#include <cstddef>
#include <cstdint>

// Room for the cause text of DescribeTempFileFailure.
constexpr size_t kTempCauseSize = 1280;

// Writes "9.4 MB", "7.0 kB" or "512 bytes" (units of 1000) into pszOut.
void FormatByteCount(uint64_t nBytes, char* pszOut, size_t nSize);

// Writes why pszWhat ("its spool file", "the copy file of page 3"), a file
// in pszDir, failed with nErrno into pszOut, without a line end: "no room
// in /tmp for its spool file: it needs 9.4 MB, 3.1 MB are free", "its
// spool file needs 9.4 MB, more than the file-size limit of 7.0 kB", "its
// spool file cannot be created in /tmp: Read-only file system". nNeeded is
// the size the file needed (what was given to it, failed writes included);
// bCreating: the file could not even be created, so its size is unknown.
void DescribeTempFileFailure(int nErrno, bool bCreating, const char* pszDir, const char* pszWhat,
                             uint64_t nNeeded, char* pszOut, size_t nSize);

#endif
