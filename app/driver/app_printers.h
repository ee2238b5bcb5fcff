// The printers the application offers as drivers, read once at start from
// the data root and never changed afterwards, so every thread may read them.
#ifndef QD_APP_PRINTERS_H
#define QD_APP_PRINTERS_H

#include <string>
#include <vector>

#include "ipp_choices.h"
#include "printer_caps.h"

struct AppPrinter {
    PrinterCaps caps;
    std::vector<PaperName> papers;
    std::vector<VendorSetting> vendor;  // the vendor attributes it offers
    std::string description;
    std::string deviceId;
};

struct AppConfig {
    std::string printersRoot;  // <root>/<printer>/inf/...
    std::string binDir;        // pwgfilter and rcsetup_<printer>
    // A device that takes no data for this long has failed the job
    // (QD_DEVICE_TIMEOUT, seconds).
    int deviceTimeoutSeconds = 300;
    // After a job's last byte, a network printer has this long to close the
    // connection once it has taken every byte, as CUPS's socket backend
    // waits 90 s; 0: the job ends without waiting (QD_DEVICE_END_TIMEOUT,
    // seconds).
    int deviceEndSeconds = 90;
};

// Loads every printer under the root; printers whose files cannot be read
// are left out with a line on standard error. Call before threads start.
void LoadAppPrinters(const AppConfig& config);

const AppConfig& GetAppConfig();
const std::vector<AppPrinter>& AppPrinters();
const AppPrinter* FindAppPrinter(const std::string& name);

#endif
