// The one table of the functions the application takes over (see
// takeovers.h). A function taken over is defined in pappl_fixes.cpp,
// pappl_log.cpp or domain_sockets.cpp and gets its row here.

#include "takeovers.h"

#include <dlfcn.h>

#include "symbol_reach.h"

namespace {

// Whose calls must reach the application's definition.
enum class Caller {
    kPappl,       // PAPPL's library calls it
    kApplication  // only the application calls it (PAPPL does only for its default system)
};

// One row per function. The texts are fitted into CheckTakeovers' log lines: pszFence follows "so"
// and precedes "cannot take", and pszLost follows a colon, with the full stop added by the format.
// A new row should therefore be worded as a fragment without its own full stop.
struct Takeover {
    const char* pszName;
    Caller caller;
    const char* pszFence;  // the fence it belongs to
    const char* pszLost;   // what is lost when it does not take
};

// What is lost where one of several functions of a fence does not take.
constexpr const char* kLogLost =
    "the numbers in PAPPL's log lines could be cut or lost (with Debian 13's C library)";
// Shared by the rows of papplClientHTMLPuts and papplClientGetForm; losing either one costs the
// same.
constexpr const char* kAutoSourceLost =
    "saving the printing defaults page would turn an auto media source into the first tray";

// Shared by three rows: the configuration change and the two ways of responding to a client.
constexpr const char* kAnsweredLost =
    "a job accepted, or a printer or defaults set, just before the process was killed could be "
    "lost although the client was told it was done";

// pszName must be the exact symbol name, as it is compared with the names in PAPPL's relocations
// and handed to dlsym. The compiler cannot check it: a misspelt name in a kPappl row matches no
// relocation, is reported as bound inside PAPPL and stops the start. A function taken over without
// a row here is not checked at all.
const Takeover kTakeovers[] = {
    {"_papplJobProcess", Caller::kPappl, "the job queue fence",
     "jobs could print twice and out of order"},
    {"_papplJobCopyDocumentData", Caller::kPappl, "the fence between refused jobs and state saves",
     "a raster job refused while the state is saved could deadlock the server, and a document "
     "whose upload was cut off could print as if it were whole"},
    {"_papplClientFlushDocumentData", Caller::kPappl,
     "the fence between refused jobs and state saves",
     "a raster job refused while the state is saved could deadlock the server"},
    {"_papplJobSubmitFile", Caller::kPappl, "the cut upload fence",
     "a document whose upload was cut off could print as if it were whole"},
    {"_papplJobProcessRaster", Caller::kPappl, "the streamed raster fence",
     "a streamed raster page cut off could print padded, and a streamed job waiting for its "
     "printer would not say why"},
    {"papplDeviceOpen", Caller::kPappl, "the device wait fence",
     "a job whose printer cannot be reached would wait without saying why"},
    {"papplDeviceClose", Caller::kPappl, "the device connection fence",
     "a closed device's connection could be taken for another job's"},
    {"httpAddrConnect2", Caller::kPappl, "the device connection fence",
     "a stalled job's break would not find its connection, and a network printer's end of a "
     "job would not be confirmed"},
    {"sleep", Caller::kPappl, "the device wait fence",
     "a cancel or a stop would wait out PAPPL's pause between two attempts to reach a printer"},
    {"_papplPrinterCopyStateNoLock", Caller::kPappl, "the device reasons fence",
     "printers would not report connecting-to-device, offline-report or why their device failed"},
    {"_papplJobValidateDocumentAttributes", Caller::kPappl, "the document format fence",
     "a document of a format the printer does not take would be accepted and its job aborted "
     "later"},
    {"_papplSystemConfigChanged", Caller::kPappl, "the save before the answer", kAnsweredLost},
    {"papplClientRespond", Caller::kPappl, "the save before the answer", kAnsweredLost},
    {"papplClientRespondRedirect", Caller::kPappl, "the save before the answer", kAnsweredLost},
    {"papplSystemSetSaveCallback", Caller::kApplication, "the end with queued jobs",
     "a stopping server would wait a minute for its queued jobs"},
    {"papplSystemRun", Caller::kPappl, "the end after the last save",
     "the server could crash as it ends, and end with status 0 without its last state"},
    {"papplPrinterSetDriverDefaults", Caller::kPappl, "the vendor defaults fence",
     "a vendor default outside its supported values would be stored"},
    {"papplClientHTMLPuts", Caller::kPappl, "the auto media source fence", kAutoSourceLost},
    {"papplClientGetForm", Caller::kPappl, "the auto media source fence", kAutoSourceLost},
    {"papplLog", Caller::kPappl, "the log fence", kLogLost},
    {"papplLogJob", Caller::kPappl, "the log fence", kLogLost},
    {"papplLogPrinter", Caller::kPappl, "the log fence", kLogLost},
    {"papplLogClient", Caller::kPappl, "the log fence", kLogLost},
    {"papplSystemAddListeners", Caller::kPappl, "the one administrators' socket",
     "PAPPL's own domain socket, open to every local user, would be a second door for "
     "administration"},
};

// Marks the executable, where every takeover is defined.
const char kApplicationMark = 0;

}  // namespace

// Finds PAPPL's library once, then puts each row through ReachOf with the address of
// kApplicationMark standing for the executable. It goes on after a failing row, so a single start
// logs each takeover that is lost, not just the first.
int CheckTakeovers(pappl_system_t* system) {
    // PAPPL's library: the one object after the executable that defines
    // papplSystemCreate.
    dl_phdr_info pappl;
    // RTLD_NEXT searches only the objects after the one making the call, so the executable itself
    // cannot be the answer.
    const void* pCreate = dlsym(RTLD_NEXT, "papplSystemCreate");
    // Without the library's record there are no relocations to read, so the check counts as failed
    // before any row is looked at.
    if (!pCreate || !FindLoadedObject(pCreate, &pappl)) {
        papplLog(system, PAPPL_LOGLEVEL_FATAL,
                 "PAPPL's library is not among the loaded objects: its fences cannot be checked.");
        return 1;
    }
    int failed = 0;
    for (const Takeover& takeover : kTakeovers) {
        // A null caller makes ReachOf skip the relocation test. A kApplication row would otherwise
        // fail merely because PAPPL's library has no relocation naming the function, though the
        // application's own calls reach it. The global lookup is still tested for such a row.
        const dl_phdr_info* pCaller = takeover.caller == Caller::kPappl ? &pappl : nullptr;
        const Reach reach = ReachOf(pCaller, takeover.pszName, &kApplicationMark);
        if (reach == Reach::kReached) continue;
        ++failed;
        // The two outcomes have different causes: here PAPPL's own linking is the reason, while in
        // the other branch another object's definition comes first or the lookup finds none. Only
        // rows with a caller can get here, since a null caller is never reported as bound inside.
        if (reach == Reach::kBoundInside)
            papplLog(system, PAPPL_LOGLEVEL_ERROR,
                     "PAPPL's library calls %s inside itself, so %s cannot take: %s.",
                     takeover.pszName, takeover.pszFence, takeover.pszLost);
        else
            papplLog(system, PAPPL_LOGLEVEL_ERROR,
                     "The dynamic linker finds another %s than the application's, so %s cannot "
                     "take: %s.",
                     takeover.pszName, takeover.pszFence, takeover.pszLost);
    }
    // One failing row is enough to refuse the start. If two rows fail, the log gets two error
    // lines and then the fatal line with the number 2.
    if (failed == 0) return 0;
    // dlpi_name is the file name the loader recorded for the library, which tells the
    // administrator which copy of PAPPL was loaded.
    papplLog(system, PAPPL_LOGLEVEL_FATAL,
             "The server does not start: %d of its fences for PAPPL 1.3.1 cannot take with %s.",
             failed, pappl.dlpi_name);
    return 1;
}
