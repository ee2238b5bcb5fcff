// The example printer's capabilities, read from its files laid out under a
// temporary data root, as the application reads them.
#ifndef QD_TESTS_EXAMPLE_PRINTER_H
#define QD_TESTS_EXAMPLE_PRINTER_H

#include <gtest/gtest.h>

#include <string>

#include "driver/printer_caps.h"
#include "test_support.h"

inline PrinterCaps ExampleCaps() {
    qdtest::TempDir root;
    const std::string inf = root / "qdcolor600/inf";
    qdtest::MakeDirs(inf);
    for (const char* file :
         {"qdqdcolor600func", "qdqdcolor600rc", "ImagingArea", "PaperDimension", "paperinfo"})
        qdtest::WriteFile(inf + "/" + file,
                          qdtest::ReadFile(std::string(QD_EXAMPLE_DIR) + "/" + file));
    PrinterCaps caps;
    std::string why;
    EXPECT_EQ(LoadPrinterCaps(root.path(), "qdcolor600", &caps, &why), 0) << why;
    return caps;
}

#endif
