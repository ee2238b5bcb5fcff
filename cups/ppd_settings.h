// What the wrapper takes from the queue's PPD: which printer it drives,
// where the driver programs are, and the queue's default choices.
#ifndef QD_PPD_SETTINGS_H
#define QD_PPD_SETTINGS_H

#include <string>
#include <vector>

#include "cups_options.h"
#include "print_job.h"

using qdpipeline::IsSafePrinterName;

struct PpdSettings {
    std::string printerName;           // *QDPrinterName
    std::string binDir;                // *QDBinDir: pwgfilter and rcsetup_<printer>
    std::vector<CupsOption> defaults;  // *Default<Option>: <choice>
};

// Reads the PPD text. Returns 0, or 1 with a reason in *pWhy when the
// printer name or the program directory is missing or unusable.
int ParsePpdSettings(const std::string& text, PpdSettings* pSettings, std::string* pWhy);


#endif
