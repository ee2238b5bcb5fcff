// Documents whose upload ended early (see document_arrival.h).

#include "document_arrival.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// Received bytes of the incomplete documents, by printer id and job id:
// job ids are never used twice on a printer, unlike a job's address.
std::mutex g_mutex;
std::map<std::pair<int, int>, size_t> g_incomplete;

thread_local pappl_client_t* t_streamClient = nullptr;

std::pair<int, int> KeyOf(pappl_job_t* job) {
    return {papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
}

}  // namespace

bool UploadEndedEarly(pappl_client_t* client) {
    http_t* http = client ? papplClientGetHTTP(client) : nullptr;
    // libcups clears the error at every read of the body: a read that met
    // the end of a body read whole leaves none, one that met the
    // connection's end before (EPIPE), failed or timed out leaves its own.
    // The state says nothing here: a chunked body's read at the
    // connection's end moves it on as if the body had ended.
    return http && httpError(http) != 0;
}

void NoteIncompleteDocument(pappl_job_t* job, size_t receivedBytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_incomplete[KeyOf(job)] = receivedBytes;
}

StreamedUpload::StreamedUpload(pappl_client_t* client) { t_streamClient = client; }

StreamedUpload::~StreamedUpload() { t_streamClient = nullptr; }

bool StreamEndedEarly() { return UploadEndedEarly(t_streamClient); }

bool RefuseIncompleteDocument(pappl_job_t* job) {
    size_t received = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto found = g_incomplete.find(KeyOf(job));
        if (found == g_incomplete.end()) return false;
        received = found->second;
        g_incomplete.erase(found);
    }
    FailIncompleteDocument(job, "the upload ended after " + std::to_string(received) + " bytes.");
    return true;
}

void FailIncompleteDocument(pappl_job_t* job, const std::string& why) {
    const std::string message = "The document arrived incomplete: " + why;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplJobSetMessage(job, "%s", message.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_JOB_DATA_INSUFFICIENT, PAPPL_JREASON_NONE);
}
