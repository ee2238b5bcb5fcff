// The paths of a printer's programs and files.

#include "printer_setup.h"

#include "qdfiletool.h"

namespace qdpipeline {

// Composes each path afresh from the printer's fields: data files through the settings library's
// fixed-size buffer, with null passed for an empty root, and programs by joining names to binDir.
std::string PrinterSetup::FilePath(int32_t file) const {
    char szPath[kPathBufSize];
    if (BuildPrinterPath(szPath, sizeof szPath, dataRoot.empty() ? nullptr : dataRoot.c_str(),
                         printerName.c_str(), file) != 0)
        return "";
    return szPath;
}
std::string PrinterSetup::RcsetupPath() const { return binDir + "/rcsetup_" + printerName; }
std::string PrinterSetup::PwgfilterPath() const { return binDir + "/pwgfilter"; }

}  // namespace qdpipeline
