// A printer laid out under the data root for the rcsetup process tests:
// a unique name, its inf directory with the function list and rc file, and
// an "rcsetup_<name>" link to the tool in a temporary directory.
#ifndef RCSETUP_PRINTER_H
#define RCSETUP_PRINTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace qdtest {

class TestPrinter {
public:
    // The printer's name is namePrefix followed by a unique tail.
    explicit TestPrinter(const std::string& namePrefix = "t");
    ~TestPrinter();
    TestPrinter(const TestPrinter&) = delete;
    TestPrinter& operator=(const TestPrinter&) = delete;

    const std::string& name() const { return m_name; }
    std::string infDir() const;
    std::string funcPath() const;
    std::string rcPath() const;
    // The "rcsetup_<name>" link, inside the temporary directory.
    std::string linkPath() const;
    // A further link to the tool under fileName (which may hold directories)
    // in the temporary directory. Tests choose the program name through the
    // link's name: an emulator may not pass a chosen argv[0] through.
    std::string MakeLink(const std::string& fileName) const;
    const TempDir& tempDir() const { return m_tempDir; }

    void WriteFunc(const std::string& content) const;
    void WriteRc(const std::string& content) const;

    // Runs the tool through its link.
    ProcessResult Run(const std::vector<std::string>& args,
                      const ProcessOptions& options = ProcessOptions()) const;

private:
    std::string m_name;
    TempDir m_tempDir;
};

// Sorted names in a directory, "." and ".." left out.
std::vector<std::string> ListDir(const std::string& dir);

struct FileInfo {
    uint64_t inode;
    unsigned mode;  // permission bits only
};
// The file itself, not what a link points to.
FileInfo StatPath(const std::string& path);

}  // namespace qdtest

#endif
