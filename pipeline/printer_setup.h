// The printer a job is for: its name, where its programs are and where its
// files are.
#ifndef QD_PRINTER_SETUP_H
#define QD_PRINTER_SETUP_H

#include <cstdint>
#include <string>

namespace qdpipeline {

// The printer a job is for.
struct PrinterSetup {
    std::string printerName;  // as in rcsetup_<printer>; IsPrinterName, checked by Begin
    std::string binDir;       // holds pwgfilter and rcsetup_<printer>
    std::string dataRoot;     // empty: the compiled-in QD_PRINTERS_ROOT

    // One of the printer's files (PrinterFile, qdfiletool.h); empty when
    // the path does not fit a path buffer of the settings library.
    std::string FilePath(int32_t file) const;
    std::string RcsetupPath() const;    // <binDir>/rcsetup_<printer>
    std::string PwgfilterPath() const;  // <binDir>/pwgfilter
};

}  // namespace qdpipeline

#endif
