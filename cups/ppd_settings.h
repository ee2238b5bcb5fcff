// What the wrapper takes from the queue's PPD: which printer it drives,
// where the driver programs are, and the queue's default choices.
#ifndef QD_PPD_SETTINGS_H
#define QD_PPD_SETTINGS_H

#include <string>
#include <vector>

#include "cups_options.h"
#include "print_job.h"

// A paper of the PPD: *PageSize choice and its *PaperDimension.
struct PpdPaper {
    std::string name;    // such as "EnvDL"
    std::string text;    // such as "Envelope DL"
    double widthPt = 0;  // 0 when the PPD gives no dimension
    double heightPt = 0;
};

struct PpdSettings {
    std::string printerName;           // *QDPrinterName
    std::string binDir;                // *QDBinDir: pwgfilter and rcsetup_<printer>
    std::vector<CupsOption> defaults;  // *Default<Option>: <choice>
    std::vector<CupsOption> choices;   // every "*<Option> <choice>/...:" line
    std::vector<PpdPaper> papers;      // the *PageSize choices, in PPD order
};

// Reads the PPD text. Returns 0, or 1 with a reason in *pWhy when the
// printer name or the program directory is missing or unusable.
int ParsePpdSettings(const std::string& text, PpdSettings* pSettings, std::string* pWhy);

#endif
