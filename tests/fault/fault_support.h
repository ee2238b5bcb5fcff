// A printer laid out for the fault tests of pwgfilter: a unique name under
// the data root with its paper files, and beside them a paper-information
// file for a small page, an rc file and a private TMPDIR (all outside /tmp,
// which some tests hide); plus pages, decoding and the temporary files a
// filter process may leave behind.
#ifndef FAULT_SUPPORT_H
#define FAULT_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pwgdecode.h"
#include "test_support.h"

namespace faulttest {

// The page every fault test prints: small, so a job takes milliseconds.
constexpr int kWidth = 8;
constexpr int kHeight = 4;
constexpr size_t kPageBytes = kWidth * kHeight * 3;

// Pixels of one page; every seed gives other pixels.
std::string PagePixels(uint32_t nSeed);
// A PPM page of pixels (kWidth x kHeight unless given).
std::string Ppm(const std::string& pixels, int nWidth = kWidth, int nHeight = kHeight);

class FilterPrinter {
public:
    // rcSettings are the rc file's lines after its section line.
    explicit FilterPrinter(const std::string& rcSettings = "", int nWidth = kWidth,
                           int nHeight = kHeight);
    ~FilterPrinter();
    FilterPrinter(const FilterPrinter&) = delete;
    FilterPrinter& operator=(const FilterPrinter&) = delete;

    const std::string& name() const { return m_name; }
    // The directory of the job files, removed with the printer.
    const std::string& workDir() const { return m_workDir; }
    std::string rcPath() const { return m_workDir + "/rc"; }
    std::string paperInfoPath() const { return m_workDir + "/paperinfo"; }
    // The TMPDIR given to the filter: the copy files go there.
    std::string tmpDir() const { return m_workDir + "/tmp"; }

    void WriteRc(const std::string& rcSettings) const;
    // The filter's arguments for this printer.
    std::vector<std::string> Args() const;
    // Options with the pages on standard input and TMPDIR set.
    qdtest::ProcessOptions Options(const std::string& pages) const;
    // Runs pwgfilter on the pages.
    qdtest::ProcessResult Print(const std::string& pages) const;

private:
    std::string m_name;
    std::string m_printerDir;
    std::string m_workDir;
};

// Page spool files of the process pid still in /tmp.
std::vector<std::string> SpoolFilesOf(int pid);
// Names in a directory, "." and ".." left out.
std::vector<std::string> FilesIn(const std::string& dir);

// Decodes a job, failing the test with the decoder's reason when it is not
// a complete job.
PwgJob DecodeComplete(const std::string& out);

// The pixels of a decoded page as a string, to compare with PagePixels.
std::string PixelsOf(const PwgPage& page);

// The command line that runs command with /tmp replaced, in a private mount
// namespace, by a fresh tmpfs mounted with mountOptions: what the program
// writes to /tmp (spool files, the debug log) stays out of the machine's
// /tmp and goes with the namespace. After the program, the names left in
// that /tmp are listed on standard error behind a marker line; the exit
// status is the program's.
std::vector<std::string> PrivateTmpCommand(const std::vector<std::string>& command,
                                           const std::string& mountOptions = "size=64m");

// Cuts the listing of PrivateTmpCommand off the end of *pErr into
// *pLeftInTmp. False when the program did not run in a private /tmp
// (no mount namespaces here, or not allowed to mount).
bool SplitLeftInTmp(int nExitStatus, std::string* pErr, std::string* pLeftInTmp);

// One program of a group started together.
struct Launch {
    std::string path;
    std::vector<std::string> argv;  // program name first
    std::string stdinPath;          // empty: /dev/null
    std::vector<std::string> env;   // added "NAME=VALUE"
};

// Starts every program at the same moment (each child waits for one common
// go before it executes its program), calls whileRunning over and over
// until all have ended, and returns their results. Standard output and
// error go through files in outDir.
std::vector<qdtest::ProcessResult> RunTogether(const std::vector<Launch>& launches,
                                               const std::string& outDir,
                                               const std::function<void()>& whileRunning = {});

}  // namespace faulttest

#endif
