// The application's printers, from the data root.

#include "app_printers.h"

#include <cstdio>

namespace {

// LoadAppPrinters fills both variables, and the getters hand out references without a lock.
AppConfig g_config;
std::vector<AppPrinter> g_printers;

}  // namespace

void LoadAppPrinters(const AppConfig& config) {
    g_config = config;
    // A second load replaces the list, so pointers from FindAppPrinter do not outlive it.
    g_printers.clear();
    for (const std::string& name : FindPrinters(config.printersRoot)) {
        AppPrinter printer;
        std::string why;
        if (LoadPrinterCaps(config.printersRoot, name, &printer.caps, &why) != 0) {
            fprintf(stderr, "qd-printer-app: printer %s left out: %s\n", name.c_str(), why.c_str());
            continue;
        }
        // The names and settings are derived from the capabilities, so they are built only after a
        // successful load.
        printer.papers = PaperNames(printer.caps);
        printer.vendor = OfferedVendorSettings(printer.caps);
        printer.description = name + " (600 dpi)";
        printer.deviceId = "CMD:PJL,PWG;MDL:" + name + ";";
        g_printers.push_back(std::move(printer));
    }
}

const AppConfig& GetAppConfig() { return g_config; }

const std::vector<AppPrinter>& AppPrinters() { return g_printers; }

// Names match exactly, case included. A printer that was left out at loading gives null.
const AppPrinter* FindAppPrinter(const std::string& name) {
    for (const AppPrinter& printer : g_printers)
        if (printer.caps.name == name) return &printer;
    return nullptr;
}
