// Documents whose upload ended before the document did.
//
// PAPPL 1.3.1 takes the end of a client's connection for the end of its
// document: job-ipp.c spools whatever arrived of a PDF and queues it, and
// job-process.c reads the missing lines of a PWG or Apple raster page cut
// off mid-page as if they had come, so the page printed padded and the job
// ended completed. The fences of pappl_fixes.cpp note where an upload ended
// early; the job paths (raster_job.cpp) then end the job, aborted with
// job-data-insufficient and "The document arrived incomplete: ...", before
// the part that came reaches the printer.
#ifndef QD_DOCUMENT_ARRIVAL_H
#define QD_DOCUMENT_ARRIVAL_H

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

// Whether the client's request body ended before its length (or its last
// chunk) said: the connection was closed or reset while the document was
// read. A body read to its end, or one whose reading is still under way,
// is not.
bool UploadEndedEarly(pappl_client_t* client);

// Notes that a spooled job's document is only the bytes that arrived.
void NoteIncompleteDocument(pappl_job_t* job, size_t receivedBytes);

// Marks the client whose streamed raster document the current thread
// reads, while it lives.
class StreamedUpload {
public:
    explicit StreamedUpload(pappl_client_t* client);
    ~StreamedUpload();
    StreamedUpload(const StreamedUpload&) = delete;
    StreamedUpload& operator=(const StreamedUpload&) = delete;
};

// Whether the current thread's streamed document ended early.
bool StreamEndedEarly();

// A spooled job whose document arrived incomplete fails here, with the
// reason: true when it did (the note is taken).
bool RefuseIncompleteDocument(pappl_job_t* job);

// Fails the job: the document arrived incomplete, and why (a sentence
// that follows "The document arrived incomplete: ").
void FailIncompleteDocument(pappl_job_t* job, const std::string& why);

#endif
