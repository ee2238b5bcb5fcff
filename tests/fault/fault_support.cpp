/*
 * Gives the tests repeatable pages, a throwaway printer to print them on, and ways to run programs
 * and see what they leave behind. A FilterPrinter writes its files when it is built and removes
 * them when it goes, so runs and checks on its directories belong within its lifetime. Print runs
 * one filter, while RunTogether releases many processes at once and collects their output through
 * files. What comes out is decoded back to pixels for comparison with the pages sent in. Leftover
 * files are found by process id in /tmp, or by running the command under a private /tmp whose
 * listing travels on standard error.
 */
#include "fault_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "child_process.h"
#include "qdfiletool.h"

namespace faulttest {

// The same seed gives the same bytes, so a test can work out the expected page again instead of
// keeping it.
std::string PagePixels(uint32_t nSeed) {
    std::string pixels(kPageBytes, '\0');
    // The multiplier is odd, so different seeds start from different states modulo 2^32.
    uint32_t x = nSeed * 2654435761u + 12345u;
    for (char& c : pixels) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after a short period.
        c = static_cast<char>(x >> 24);
    }
    return pixels;
}

// The single line feed after 255 ends the header, and another byte there would count as a pixel.
// The pixels are not measured against the size, so the caller must pass width * height * 3 bytes
// for a whole page.
std::string Ppm(const std::string& pixels, int nWidth, int nHeight) {
    return "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n" + pixels;
}

namespace {
// Tells apart the printers of one test process; the process id in the name tells apart test
// programs running side by side. The first printer of process 4711 is fault4711n0.
std::atomic<int> g_nextPrinter{0};
}  // namespace

// Each path is built from the member before it, so the class must declare m_name, m_printerDir and
// m_workDir in this order.
FilterPrinter::FilterPrinter(const std::string& rcSettings, int nWidth, int nHeight)
    : m_name("fault" + std::to_string(getpid()) + "n" + std::to_string(g_nextPrinter++)),
      m_printerDir(std::string(QD_PRINTERS_ROOT) + "/" + m_name),
      m_workDir(m_printerDir + "/job") {
    qdtest::MakeDirs(m_printerDir + "/inf");
    qdtest::MakeDirs(tmpDir());
    qdtest::WriteFile(m_printerDir + "/inf/ImagingArea", "A4:x\t12\t12\t583\t830\n");
    qdtest::WriteFile(m_printerDir + "/inf/PaperDimension", "A4:x\t595\t842\n");
    qdtest::WriteFile(paperInfoPath(), "Paper WidthPx HeightPx 600dpi\nA4:x " +
                                           std::to_string(nWidth) + " " + std::to_string(nHeight) +
                                           "\n");
    WriteRc(rcSettings);
}

// The job directory lies inside this tree, so input and output files kept there go too.
FilterPrinter::~FilterPrinter() { qdtest::RemoveTree(m_printerDir); }

// The section name has to be the printer's own name; the caller passes just the lines below it.
void FilterPrinter::WriteRc(const std::string& rcSettings) const {
    qdtest::WriteFile(rcPath(), "[" + m_name + "]\n" + rcSettings);
}

std::vector<std::string> FilterPrinter::Args() const {
    return {"-pi", paperInfoPath(), "-rc", rcPath()};
}

qdtest::ProcessOptions FilterPrinter::Options(const std::string& pages) const {
    qdtest::ProcessOptions options;
    options.stdinData = pages;
    options.setEnv = {"TMPDIR=" + tmpDir()};
    // Values set in the shell that runs the tests would otherwise be inherited by the filter and
    // could change its output.
    options.unsetEnv = {"TITLE", "OWNER", "PASSWORD", "OUTPUTTRAY"};
    return options;
}

qdtest::ProcessResult FilterPrinter::Print(const std::string& pages) const {
    return qdtest::RunProcess(QD_PWGFILTER_PATH, Args(), Options(pages));
}

// A directory that cannot be opened gives an empty list, just as an empty one does. The names come
// in the order of readdir, unsorted.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* pDir = opendir(dir.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(pDir);
    }
    return names;
}

std::vector<std::string> SpoolFilesOf(int pid) {
    // The underscore after the number keeps process 12 from matching the files of process 123.
    const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
    std::vector<std::string> found;
    for (const std::string& name : FilesIn("/tmp")) {
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back("/tmp/" + name);
    }
    return found;
}

PwgJob DecodeComplete(const std::string& out) {
    PwgJob job;
    DecodeError error;
    // Expects rather than asserts, since a fatal assertion cannot be used in a function that
    // returns a value. After a failure the caller gets whatever was decoded, and should check the
    // page count before using a page.
    EXPECT_TRUE(DecodeJob(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &job, &error))
        << "the output is no complete job: " << error.message << " at byte " << error.offset
        << (error.inRaster ? " of the raster stream" : "");
    return job;
}

std::string PixelsOf(const PwgPage& page) {
    return std::string(page.pixels.begin(), page.pixels.end());
}

namespace {
const char kLeftMarker[] = "--- left in /tmp:\n";
// The script's status when the mount fails. A command that itself ends with 125 is taken for the
// same thing.
constexpr int kNoPrivateTmp = 125;
}  // namespace

std::vector<std::string> PrivateTmpCommand(const std::vector<std::string>& command,
                                           const std::string& mountOptions) {
    // The command's status is saved at once, because printf and ls would overwrite it. The marker
    // goes through '%s' since it begins with dashes, which printf could take for an option. The
    // mount lives in the namespace made by unshare, so the real /tmp stays as it was.
    const std::string script = "mount -t tmpfs -o " + mountOptions + " qdfaulttmp /tmp || exit " +
                               std::to_string(kNoPrivateTmp) +
                               "\n"
                               "\"$@\"; status=$?\n"
                               "printf '%s' '" +
                               std::string(kLeftMarker) +
                               "' >&2; ls -A /tmp >&2\n"
                               "exit $status\n";
    // The last "sh" becomes $0, so "$@" starts at the command's first word and its arguments need
    // no quoting.
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "sh", "-c", script, "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

// Splits "warn\n--- left in /tmp:\nfoo\n" into the error text "warn\n" and the listing "foo\n". On
// false both strings are left untouched; 127 is the shell's status for a command it cannot find.
bool SplitLeftInTmp(int nExitStatus, std::string* pErr, std::string* pLeftInTmp) {
    // Searches from the end, because the script writes its marker after all the command's own
    // output.
    const size_t nMarker = pErr->rfind(kLeftMarker);
    if (nExitStatus == kNoPrivateTmp || nExitStatus == 127 || nMarker == std::string::npos)
        return false;
    *pLeftInTmp = pErr->substr(nMarker + sizeof(kLeftMarker) - 1);
    // Must follow the copy above, which still needs the text being cut off.
    pErr->resize(nMarker);
    return true;
}

// Results stand in the order of the launches, whatever order the processes end in. Output goes to
// files, so no child can block on a full pipe while another is being waited for.
std::vector<qdtest::ProcessResult> RunTogether(const std::vector<Launch>& launches,
                                               const std::string& outDir,
                                               const std::function<void()>& whileRunning) {
    // Every child waits at the gate for its byte; all bytes go at once.
    Pipe gate;
    if (MakePipe(&gate) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> pids;
    std::vector<std::string> outPaths, errPaths;
    for (size_t i = 0; i < launches.size(); ++i) {
        outPaths.push_back(outDir + "/out" + std::to_string(i));
        errPaths.push_back(outDir + "/err" + std::to_string(i));
        const std::string stdinPath =
            launches[i].stdinPath.empty() ? "/dev/null" : launches[i].stdinPath;
        // These handles close at the end of each turn, and O_CLOEXEC keeps them from staying open
        // in the programs started.
        const UniqueFd inFd(open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC));
        const UniqueFd outFd(
            open(outPaths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const UniqueFd errFd(
            open(errPaths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!inFd || !outFd || !errFd) throw std::runtime_error("cannot open the streams");
        ChildLaunch launch;
        launch.argv = launches[i].argv;
        launch.path = launches[i].path;
        launch.setEnv = launches[i].env;
        launch.stdinFd = inFd.get();
        launch.stdoutFd = outFd.get();
        launch.stderrFd = errFd.get();
        launch.startGateFd = gate.readEnd.get();
        const pid_t pid = StartChild(launch);
        if (pid < 0) throw std::runtime_error("fork failed");
        pids.push_back(pid);
    }
    // One byte for each child: eight children need eight, and a child without its byte would go on
    // waiting.
    const std::string go(pids.size(), 'g');
    if (!go.empty() &&
        write(gate.writeEnd.get(), go.data(), go.size()) != static_cast<ssize_t>(go.size()))
        throw std::runtime_error("cannot open the gate");

    std::vector<qdtest::ProcessResult> results(launches.size());
    size_t nRunning = pids.size();
    std::vector<bool> ended(pids.size(), false);
    while (nRunning > 0) {
        // Runs before each sweep, so it is called at least once if anything was launched.
        if (whileRunning) whileRunning();
        for (size_t i = 0; i < pids.size(); ++i) {
            if (ended[i]) continue;
            ChildEnd end;
            // With a callback the sweep passes over children still running, so that looks go on
            // between them; without one it waits for each child in turn.
            if (CollectChild(pids[i], !whileRunning, &end) == 0) continue;
            ended[i] = true;
            --nRunning;
            results[i].pid = static_cast<int>(pids[i]);
            results[i].exitStatus = end.exitStatus;
            results[i].termSignal = end.termSignal;
            // Read once the child has ended, when its output is complete. The files are then
            // removed, leaving outDir as it was for the next call.
            results[i].out = qdtest::ReadFile(outPaths[i]);
            results[i].err = qdtest::ReadFile(errPaths[i]);
            unlink(outPaths[i].c_str());
            unlink(errPaths[i].c_str());
        }
    }
    return results;
}

}  // namespace faulttest
