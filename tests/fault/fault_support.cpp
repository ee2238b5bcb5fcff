#include "fault_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "qdfiletool.h"

namespace faulttest {

std::string PagePixels(uint32_t nSeed) {
    std::string pixels(kPageBytes, '\0');
    uint32_t x = nSeed * 2654435761u + 12345u;
    for (char& c : pixels) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return pixels;
}

std::string Ppm(const std::string& pixels, int nWidth, int nHeight) {
    return "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n" + pixels;
}

namespace {
std::atomic<int> g_nextPrinter{0};
}  // namespace

FilterPrinter::FilterPrinter(const std::string& rcSettings, int nWidth, int nHeight)
    : m_name("fault" + std::to_string(getpid()) + "n" + std::to_string(g_nextPrinter++)),
      m_printerDir(std::string(QD_PRINTERS_ROOT) + "/" + m_name),
      m_workDir(m_printerDir + "/job") {
    qdtest::MakeDirs(m_printerDir + "/inf");
    qdtest::MakeDirs(tmpDir());
    qdtest::WriteFile(m_printerDir + "/inf/ImagingArea", "A4:x\t12\t12\t583\t830\n");
    qdtest::WriteFile(m_printerDir + "/inf/PaperDimension", "A4:x\t595\t842\n");
    qdtest::WriteFile(paperInfoPath(), "Paper WidthPx HeightPx 600dpi\nA4:x " +
                                           std::to_string(nWidth) + " " +
                                           std::to_string(nHeight) + "\n");
    WriteRc(rcSettings);
}

FilterPrinter::~FilterPrinter() { qdtest::RemoveTree(m_printerDir); }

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
    options.unsetEnv = {"TITLE", "OWNER", "PASSWORD", "OUTPUTTRAY"};
    return options;
}

qdtest::ProcessResult FilterPrinter::Print(const std::string& pages) const {
    return qdtest::RunProcess(QD_PWGFILTER_PATH, Args(), Options(pages));
}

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
constexpr int kNoPrivateTmp = 125;
}  // namespace

std::vector<std::string> PrivateTmpCommand(const std::vector<std::string>& command,
                                           const std::string& mountOptions) {
    const std::string script =
        "mount -t tmpfs -o " + mountOptions + " qdfaulttmp /tmp || exit " +
        std::to_string(kNoPrivateTmp) + "\n"
        "\"$@\"; status=$?\n"
        "printf '%s' '" + std::string(kLeftMarker) + "' >&2; ls -A /tmp >&2\n"
        "exit $status\n";
    std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "sh", "-c", script, "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

bool SplitLeftInTmp(int nExitStatus, std::string* pErr, std::string* pLeftInTmp) {
    const size_t nMarker = pErr->rfind(kLeftMarker);
    if (nExitStatus == kNoPrivateTmp || nExitStatus == 127 || nMarker == std::string::npos)
        return false;
    *pLeftInTmp = pErr->substr(nMarker + sizeof(kLeftMarker) - 1);
    pErr->resize(nMarker);
    return true;
}

std::vector<qdtest::ProcessResult> RunTogether(const std::vector<Launch>& launches,
                                               const std::string& outDir,
                                               const std::function<void()>& whileRunning) {
    // Everything the children use is made before the first fork.
    struct Prepared {
        std::vector<std::string> strings;
        std::vector<char*> argv;
        std::vector<char*> env;
        std::string stdinPath, outPath, errPath;
    };
    std::vector<Prepared> prepared(launches.size());
    for (size_t i = 0; i < launches.size(); ++i) {
        Prepared& p = prepared[i];
        p.strings = launches[i].argv;
        p.strings.insert(p.strings.end(), launches[i].env.begin(), launches[i].env.end());
        for (size_t k = 0; k < p.strings.size(); ++k)
            (k < launches[i].argv.size() ? p.argv : p.env).push_back(&p.strings[k][0]);
        p.argv.push_back(nullptr);
        p.stdinPath = launches[i].stdinPath.empty() ? "/dev/null" : launches[i].stdinPath;
        p.outPath = outDir + "/out" + std::to_string(i);
        p.errPath = outDir + "/err" + std::to_string(i);
    }

    int aGo[2];
    if (pipe(aGo) != 0) throw std::runtime_error("pipe failed");
    std::vector<pid_t> pids;
    for (size_t i = 0; i < launches.size(); ++i) {
        const Prepared& p = prepared[i];
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int inFd = open(p.stdinPath.c_str(), O_RDONLY);
            const int outFd = open(p.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = open(p.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (inFd < 0 || outFd < 0 || errFd < 0) _exit(127);
            dup2(inFd, 0);
            dup2(outFd, 1);
            dup2(errFd, 2);
            close(inFd);
            close(outFd);
            close(errFd);
            close(aGo[1]);
            char c;
            while (read(aGo[0], &c, 1) > 0) {
            }
            close(aGo[0]);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            for (char* pszEnv : p.env) putenv(pszEnv);
            execv(launches[i].path.c_str(), p.argv.data());
            _exit(127);
        }
        pids.push_back(pid);
    }
    close(aGo[0]);
    close(aGo[1]);

    std::vector<qdtest::ProcessResult> results(launches.size());
    size_t nRunning = pids.size();
    std::vector<bool> ended(pids.size(), false);
    while (nRunning > 0) {
        if (whileRunning) whileRunning();
        for (size_t i = 0; i < pids.size(); ++i) {
            if (ended[i]) continue;
            int status = 0;
            const pid_t done = waitpid(pids[i], &status, whileRunning ? WNOHANG : 0);
            if (done != pids[i]) continue;
            ended[i] = true;
            --nRunning;
            results[i].pid = static_cast<int>(pids[i]);
            if (WIFEXITED(status)) results[i].exitStatus = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) results[i].termSignal = WTERMSIG(status);
            results[i].out = qdtest::ReadFile(prepared[i].outPath);
            results[i].err = qdtest::ReadFile(prepared[i].errPath);
            unlink(prepared[i].outPath.c_str());
            unlink(prepared[i].errPath.c_str());
        }
    }
    return results;
}

}  // namespace faulttest
