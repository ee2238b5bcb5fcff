// The Printer Application's system object and main loop.

#include "server.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "add_printer_page.h"
#include "admin_auth.h"
#include "admin_socket.h"
#include "dnssd_watch.h"
#include "driver/app_printers.h"
#include "drivers.h"
#include "fences/job_queue.h"
#include "fences/pappl_printer_record.h"
#include "fences/server_stop.h"
#include "fences/state_file.h"
#include "fences/takeovers.h"
#include "jobs/raster_job.h"
#include "print_job.h"

#ifndef QD_APP_BINDIR
#define QD_APP_BINDIR "/usr/bin"
#endif

namespace {

constexpr const char* kName = "qd-printer-app";
constexpr const char* kFooter =
    "Printer Application for PJL/PWG raster colour laser printers, with pwgfilter and rcsetup.";
// How often the main loop wakes at the least, so a shutdown request or
// SIGTERM is acted on within a second instead of at the next client.
constexpr int kWakeSeconds = 1;
// How often the server looks whether a missing system bus has appeared.
constexpr int kBusWatchSeconds = 2;

std::string g_stateFile;

bool Wake(pappl_system_t*, void*) { return true; }

// Run once, at the first turn of PAPPL's main loop, after PAPPL has
// installed its SIGTERM handler.
bool ChainSigterm(pappl_system_t*, void*) {
    ChainSigtermHandler();
    return false;
}

bool SaveState(pappl_system_t* system, void*) { return SaveStateFile(system, g_stateFile); }

pappl_loglevel_t LogLevel(const char* psz) {
    if (!psz) return PAPPL_LOGLEVEL_WARN;
    const std::string level = psz;
    if (level == "fatal") return PAPPL_LOGLEVEL_FATAL;
    if (level == "error") return PAPPL_LOGLEVEL_ERROR;
    if (level == "info") return PAPPL_LOGLEVEL_INFO;
    if (level == "debug") return PAPPL_LOGLEVEL_DEBUG;
    return PAPPL_LOGLEVEL_WARN;
}

// PAPPL's server-options words.
pappl_soptions_t ServerOptions(const char* psz) {
    pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
    if (!psz) return options;
    struct Word {
        const char* pszWord;
        pappl_soptions_t bit;
        bool set;
    };
    static const Word kWords[] = {
        {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, true},
        {"no-multi-queue", PAPPL_SOPTIONS_MULTI_QUEUE, false},
        {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, true},
        {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER, true},
        {"no-web-interface", PAPPL_SOPTIONS_WEB_INTERFACE, false},
        {"web-log", PAPPL_SOPTIONS_WEB_LOG, true},
        {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, true},
        {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, true},
        {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, true},
        {"web-tls", PAPPL_SOPTIONS_WEB_TLS, true},
        {"no-tls", PAPPL_SOPTIONS_NO_TLS, true},
    };
    std::string list = psz;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string word =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (word == "none") options = PAPPL_SOPTIONS_NONE;
        for (const Word& known : kWords)
            if (word == known.pszWord) {
                if (known.set)
                    options |= known.bit;
                else
                    options &= ~known.bit;
            }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return options;
}

// The spool directory PAPPL would choose: $SNAP_COMMON when set, under
// /var/spool for root,
// ~/.config otherwise, the temporary directory as the last resort.
std::string DefaultSpoolDir() {
    const char* pszSnap = getenv("SNAP_COMMON");
    if (pszSnap && *pszSnap) return std::string(pszSnap) + "/" + kName + ".d";
    if (getuid() == 0) return std::string("/var/spool/") + kName;
    const std::string config = HomeConfigDir();
    if (!config.empty()) return config + "/" + kName + ".d";
    return std::string(papplGetTempDir()) + "/" + kName + std::to_string(getuid()) + ".d";
}

std::vector<pappl_pr_driver_t>& Drivers() {
    static std::vector<pappl_pr_driver_t> drivers;
    return drivers;
}

pappl_system_t* CreateSystem(int count, cups_option_t* options, void*) {
    const char* pszPort = cupsGetOption("server-port", count, options);
    int port = 0;
    if (pszPort) {
        char* pEnd = nullptr;
        errno = 0;
        const long value = strtol(pszPort, &pEnd, 10);
        if (*pszPort == '\0' || *pEnd || errno == ERANGE || value < 0 || value > 65535) {
            fprintf(stderr, "%s: Bad 'server-port' value.\n", kName);
            return nullptr;
        }
        port = static_cast<int>(value);
    }
    const char* pszSpool = cupsGetOption("spool-directory", count, options);
    const std::string spool = pszSpool ? pszSpool : DefaultSpoolDir();
    const pappl_soptions_t soptions =
        ServerOptions(cupsGetOption("server-options", count, options));

    pappl_system_t* system =
        papplSystemCreate(soptions, kName, port, "_print,_universal", spool.c_str(),
                          cupsGetOption("log-file", count, options),
                          LogLevel(cupsGetOption("log-level", count, options)),
                          cupsGetOption("auth-service", count, options), false);
    if (!system) return nullptr;
    // Checked once PAPPL's log is open, before anything listens: a server
    // whose fences do not take refuses to start (takeovers.h), and PAPPL's
    // main loop ends with status 1.
    if (CheckTakeovers(system) != 0) {
        papplSystemDelete(system);
        return nullptr;
    }

    if (const char* psz = cupsGetOption("auth-service", count, options)) UseAdminAuth(system, psz);
    if (const char* psz = cupsGetOption("admin-group", count, options))
        papplSystemSetAdminGroup(system, psz);
    if (const char* psz = cupsGetOption("server-hostname", count, options))
        papplSystemSetHostName(system, psz);
    if (!cupsGetOption("private-server", count, options) &&
        !papplSystemAddListeners(system, cupsGetOption("listen-hostname", count, options))) {
        fprintf(stderr, "%s: Cannot listen on port %d.\n", kName, papplSystemGetHostPort(system));
        papplSystemDelete(system);
        return nullptr;
    }
    const char* pszAdminSocket = cupsGetOption("admin-socket", count, options);
    if (pszAdminSocket && AddAdminSocket(system, pszAdminSocket) != 0) {
        fprintf(stderr, "%s: Cannot listen on '%s'.\n", kName, pszAdminSocket);
        papplSystemDelete(system);
        return nullptr;
    }

    // PAPPL 1.3.1 crashes on printer pages without a footer.
    papplSystemSetFooterHTML(system, kFooter);
    papplSystemSetPrinterDrivers(system, static_cast<int>(Drivers().size()), Drivers().data(),
                                 nullptr, QdPrinterCreated, QdDriverCallback, nullptr);
    AddJobFilters(system);
    papplSystemAddTimerCallback(system, 0, kWakeSeconds, Wake, nullptr);
    papplSystemAddTimerCallback(system, 0, kWakeSeconds, TrimJobHistories, nullptr);
    papplSystemAddTimerCallback(system, time(nullptr), kWakeSeconds, ChainSigterm, nullptr);
    StartBusWatch();
    papplSystemAddTimerCallback(system, 0, kBusWatchSeconds, WatchSystemBus, nullptr);
    static std::string strings;
    std::vector<const PrinterCaps*> printers;
    for (const AppPrinter& printer : AppPrinters()) printers.push_back(&printer.caps);
    strings = EnglishStrings(printers);
    // The names go into the web interface's English localisation, and the
    // file stays served, but not as a language resource: with one, PAPPL 1.3
    // appends printer-strings-languages-supported to the printer's own
    // attributes on every Get-Printer-Attributes, so every later answer
    // repeats the attribute and the printer's attributes grow without end.
    papplSystemAddStringsData(system, "/en.strings", "en", strings.c_str());
    papplSystemRemoveResource(system, "/en.strings");
    papplSystemAddResourceData(system, "/en.strings", "text/strings", strings.data(),
                               strings.size());
    if ((soptions & PAPPL_SOPTIONS_WEB_INTERFACE) && (soptions & PAPPL_SOPTIONS_MULTI_QUEUE))
        papplSystemAddResourceCallback(system, "/addprinter", "text/html", AddPrinterPage, system);

    if (!DnsSdDaemonRuns())
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "No DNS-SD daemon (Avahi) is running: printers are advertised and network "
                 "printers discovered once it starts.");
    if (AppPrinters().empty())
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No printers under %s.",
                 GetAppConfig().printersRoot.c_str());

    // Under systemd, StateDirectory= names where the state lives; elsewhere
    // it is where PAPPL's main loop would keep it.
    const char* pszStateDir = getenv("STATE_DIRECTORY");
    if (pszStateDir && *pszStateDir) {
        std::string dir = pszStateDir;
        g_stateFile = dir.substr(0, dir.find(':')) + "/" + kName + ".state";
    } else {
        g_stateFile = DefaultStatePath(kName);
    }
    // What a server killed with its jobs left behind.
    qdpipeline::RemoveLeftPageSpoolFiles();
    qdpipeline::RemoveLeftJobDirs("");
    if (!g_stateFile.empty()) {
        LoadStateFile(system, g_stateFile);
        CheckPrinterRecords(system);
        papplSystemSetSaveCallback(system, SaveState, nullptr);
        papplSystemAddTimerCallback(system, 0, 1, StartLoadedJobs, nullptr);
    }
    return system;
}

bool ListDevice(const char*, const char* pszUri, const char*, void*) {
    puts(pszUri);
    return false;
}

}  // namespace

int RunPrinterApp(int argc, char** argv) {
    // A write to a child that has ended fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
    AppConfig config;
    config.printersRoot = QD_PRINTERS_ROOT;
    const char* pszBin = getenv("QD_BIN_DIR");
    config.binDir = pszBin && *pszBin ? pszBin : QD_APP_BINDIR;
    if (const char* pszTimeout = getenv("QD_DEVICE_TIMEOUT")) {
        const long seconds = strtol(pszTimeout, nullptr, 10);
        if (seconds > 0 && seconds <= 86400)
            config.deviceTimeoutSeconds = static_cast<int>(seconds);
    }
    if (const char* pszEnd = getenv("QD_DEVICE_END_TIMEOUT")) {
        char* pszRest = nullptr;
        const long seconds = strtol(pszEnd, &pszRest, 10);
        if (*pszEnd && !*pszRest && seconds >= 0 && seconds <= 86400)
            config.deviceEndSeconds = static_cast<int>(seconds);
    }
    LoadAppPrinters(config);

    // PAPPL's own listing would start a DNS-SD browser, which aborts when
    // no daemon runs.
    if (argc == 2 && strcmp(argv[1], "devices") == 0 && !DnsSdDaemonRuns()) {
        papplDeviceList(PAPPL_DEVTYPE_ALL & ~static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_DNS_SD),
                        ListDevice, nullptr, nullptr, nullptr);
        return 0;
    }

    for (const AppPrinter& printer : AppPrinters()) {
        pappl_pr_driver_t driver;
        memset(&driver, 0, sizeof driver);
        driver.name = printer.caps.name.c_str();
        driver.description = printer.description.c_str();
        driver.device_id = printer.deviceId.c_str();
        Drivers().push_back(driver);
    }
    return papplMainloop(argc, argv, QD_VERSION, kFooter, static_cast<int>(Drivers().size()),
                         Drivers().data(), nullptr, QdDriverCallback, nullptr, nullptr,
                         CreateSystem, nullptr, nullptr);
}
