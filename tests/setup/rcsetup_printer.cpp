/*
 * Builds a throwaway printer on disk and runs the tool on it. The constructor makes the inf
 * directory and the link, the write methods fill the two files, and Run starts the tool through
 * the link. Directory, files and link all derive their names from m_name, so they agree. A new
 * printer has neither file, so tests write what they need before Run, then inspect the result with
 * ListDir and StatPath.
 */
#include "rcsetup_printer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "qdfiletool.h"

namespace qdtest {

namespace {
// Process id and a counter keep names apart across parallel test programs;
// the name stays well within the 31 characters a printer name may have.
std::string UniqueTail() {
    static int s_nCounter = 0;
    return std::to_string(getpid()) + "_" + std::to_string(++s_nCounter);
}
}  // namespace

TestPrinter::TestPrinter(const std::string& namePrefix) : m_name(namePrefix + UniqueTail()) {
    MakeDirs(infDir());
    MakeLink("rcsetup_" + m_name);
}

// Removes the printer's whole directory, one level above infDir().
TestPrinter::~TestPrinter() { RemoveTree(std::string(QD_PRINTERS_ROOT) + "/" + m_name); }

std::string TestPrinter::infDir() const {
    return std::string(QD_PRINTERS_ROOT) + "/" + m_name + "/inf";
}
std::string TestPrinter::funcPath() const { return infDir() + "/qd" + m_name + "func"; }
std::string TestPrinter::rcPath() const { return infDir() + "/qd" + m_name + "rc"; }
std::string TestPrinter::linkPath() const { return m_tempDir / ("rcsetup_" + m_name); }

std::string TestPrinter::MakeLink(const std::string& fileName) const {
    const std::string path = m_tempDir / fileName;
    // For "x/rcsetup_t1" this creates "x"; for a plain name it is the temporary directory itself.
    MakeDirs(path.substr(0, path.rfind('/')));
    if (symlink(QD_RCSETUP_PATH, path.c_str()) != 0)
        throw std::runtime_error("cannot link " + path);
    return path;
}

void TestPrinter::WriteFunc(const std::string& content) const { WriteFile(funcPath(), content); }
void TestPrinter::WriteRc(const std::string& content) const { WriteFile(rcPath(), content); }

ProcessResult TestPrinter::Run(const std::vector<std::string>& args,
                               const ProcessOptions& options) const {
    return RunProcess(linkPath(), args, options);
}

std::vector<std::string> ListDir(const std::string& dir) {
    // The 64-bit calls: on i386 the plain ones fail on large directory
    // offsets and inode numbers.
    std::vector<std::string> names;
    // Closes the directory on every way out, and skips closedir when opendir gave null.
    std::unique_ptr<DIR, int (*)(DIR*)> pDir(opendir(dir.c_str()), closedir);
    if (!pDir) throw std::runtime_error("cannot list " + dir);
    while (const dirent64* pEntry = readdir64(pDir.get())) {
        const std::string name = pEntry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

FileInfo StatPath(const std::string& path) {
    struct stat64 st = {};
    if (lstat64(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    // The mask drops the file type: 0100600 becomes 0600.
    return {static_cast<uint64_t>(st.st_ino), static_cast<unsigned>(st.st_mode & 07777)};
}

}  // namespace qdtest
