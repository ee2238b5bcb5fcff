// pwgbench: times pwgfilter on A4 pages at 600 dpi against the floors of its
// work and against CUPS's own PWG writer, and prints one table.
//
//   pwgbench --work DIR [--runs N] [--smoke] [--keep]
//
// For every case it runs, in turn and N times each, the filter, the read
// floor (reading the input once in large blocks) and the peer (CUPS's PWG
// writer followed by zlib), and takes the compressor floor (zlib compressing
// the filter's own raster stream in one call) from zfloor. Times are medians;
// CPU is user + system time of the child; memory is its peak resident set.
// --smoke draws small pages and runs everything once, to show the benchmark
// still works; its figures mean nothing.
#include "child_process.h"
#include "page_gen.h"
#include "qd_resources.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One finished child process.
struct Sample {
    double wall = 0;    // seconds
    double cpu = 0;     // user + system seconds
    double rssMiB = 0;  // peak resident set
};

// The monotonic clock does not jump when the system time is set, so differences stay valid as
// durations.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double TimevalSeconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Returns an empty string when the file cannot be opened, which callers cannot tell from an empty
// file.
std::string ReadText(const std::string& path) {
    std::string text;
    UniqueFile pFile(std::fopen(path.c_str(), "r"));
    if (!pFile) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pFile.get())) > 0) text.append(buf, n);
    return text;
}

// Runs argv with standard input from /dev/null and standard output and error
// into files; true when it exited with status 0. The child is spawned
// without a copy of this process's memory, so its peak resident set is its
// own.
bool Run(const std::vector<std::string>& args, const std::string& outPath,
         const std::string& errPath, const std::vector<std::string>& env, Sample* pSample) {
    UniqueFd out(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    UniqueFd err(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out || !err) {
        std::fprintf(stderr, "pwgbench: cannot open %s or %s\n", outPath.c_str(), errPath.c_str());
        return false;
    }
    ChildLaunch launch;
    launch.argv = args;
    // The first argument is also the program to start, so args must not be empty.
    launch.path = args[0];
    launch.setEnv = env;
    launch.stdoutFd = out.get();
    launch.stderrFd = err.get();
    launch.spawnStart = true;
    // The clock starts before the child is created and stops once it is collected, so wall time
    // includes process start-up.
    const double t0 = Now();
    const pid_t pid = StartChild(launch);
    if (pid < 0) {
        std::fprintf(stderr, "pwgbench: cannot start %s\n", args[0].c_str());
        return false;
    }
    ChildEnd end;
    rusage usage;
    const int nCollected = CollectChild(pid, true, &end, &usage);
    pSample->wall = Now() - t0;
    // Without a collected child neither end nor usage can be relied on. *pSample may be partly
    // filled whenever Run returns false.
    if (nCollected != 1) return false;
    pSample->cpu = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
    // Linux reports ru_maxrss in KiB: 51200 becomes 50 MiB.
    pSample->rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (end.exitStatus != 0) {
        std::fprintf(stderr, "pwgbench: %s failed (status %d); it said:\n%s", args[0].c_str(),
                     end.exitStatus, ReadText(errPath).c_str());
        return false;
    }
    return true;
}

// Takes a copy because it sorts. An even count averages the two middle values: 1, 2, 3, 4 gives
// 2.5. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians of one command's runs.
struct Figures {
    // The three medians are taken independently, so the figures of one table row may come from
    // different runs.
    std::vector<double> wall, cpu, rss;
    void Add(const Sample& s) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        rss.push_back(s.rssMiB);
    }
    double Wall() const { return Median(wall); }
    double Cpu() const { return Median(cpu); }
    double Rss() const { return Median(rss); }
};

bool WriteText(const std::string& path, const std::string& text) {
    UniqueFile pFile(std::fopen(path.c_str(), "w"));
    if (!pFile || std::fwrite(text.data(), 1, text.size(), pFile.get()) != text.size())
        return false;
    // Success is reported only after fclose has written out the buffer; release() keeps UniqueFile
    // from closing it again.
    return std::fclose(pFile.release()) == 0;
}

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A printer tree under the data root with the A4 geometry the filter reads;
// removed again when the benchmark ends.
class PrinterTree {
public:
    // Only builds the names; nothing is created before Lay. The process id keeps the trees of
    // benchmarks running side by side apart.
    PrinterTree() {
        char szName[32];
        std::snprintf(szName, sizeof szName, "pwgbench%ld", static_cast<long>(getpid()));
        m_name = szName;
        m_dir = std::string(QD_PRINTERS_ROOT) + "/" + m_name;
        m_infDir = m_dir + "/inf";
    }
    ~PrinterTree() {
        // Files go first and the inner directory before the outer one, since rmdir removes only
        // empty directories. The directories of the root itself stay.
        for (const std::string& path : m_files) std::remove(path.c_str());
        rmdir(m_infDir.c_str());
        rmdir(m_dir.c_str());
    }
    PrinterTree(const PrinterTree&) = delete;
    PrinterTree& operator=(const PrinterTree&) = delete;

    bool Lay() {
        std::string root = QD_PRINTERS_ROOT;
        // Creates the root one level at a time: "/a/b" makes "/a", then "/a/b". Results are
        // ignored because existing levels fail too; a real problem shows in the checked calls
        // below.
        for (size_t pos = 1; pos <= root.size(); ++pos)
            if (pos == root.size() || root[pos] == '/') mkdir(root.substr(0, pos).c_str(), 0755);
        if ((mkdir(m_dir.c_str(), 0755) != 0 && errno != EEXIST) ||
            (mkdir(m_infDir.c_str(), 0755) != 0 && errno != EEXIST)) {
            std::fprintf(stderr, "pwgbench: cannot create %s\n", m_infDir.c_str());
            return false;
        }
        // Stops at the first file that fails. The two rc files differ only in their number of
        // copies, 1 and 3.
        return Add("ImagingArea", "A4:\t12\t12\t583\t830\n") &&
               Add("PaperDimension", "A4:\t595\t842\n") && Add("qd" + m_name + "rc", RcText(1)) &&
               Add("qd" + m_name + "rc-copies", RcText(3));
    }
    // Has to build the same names as Lay does.
    std::string RcPath(bool bCopies) const {
        return m_infDir + "/qd" + m_name + (bCopies ? "rc-copies" : "rc");
    }

private:
    std::string RcText(int nCopies) const {
        return "[" + m_name +
               "]\nPageSize=A4\nQDMonoColor=Auto\nQDDuplex=None\nQDSkipBlank=OFF\nCollate=OFF\nCopies=" +
               std::to_string(nCopies) + "\n";
    }
    bool Add(const std::string& name, const std::string& text) {
        const std::string path = m_infDir + "/" + name;
        // Noted before writing, so that a file left half written is removed as well.
        m_files.push_back(path);
        if (WriteText(path, text)) return true;
        std::fprintf(stderr, "pwgbench: cannot write %s\n", path.c_str());
        return false;
    }

    std::string m_name, m_dir, m_infDir;
    std::vector<std::string> m_files;
};

// Generated files in the work directory, removed at the end unless kept.
class WorkFiles {
public:
    explicit WorkFiles(std::string dir) : m_dir(std::move(dir)) {}
    ~WorkFiles() {
        if (m_bKeep) return;
        for (const std::string& path : m_paths) std::remove(path.c_str());
    }
    WorkFiles(const WorkFiles&) = delete;
    WorkFiles& operator=(const WorkFiles&) = delete;
    // Besides building the path, this registers the file for removal, once however often it is
    // asked for. Call it only for files the benchmark may delete; names that never become files do
    // no harm.
    std::string Path(const std::string& name) {
        const std::string path = m_dir + "/" + name;
        if (std::find(m_paths.begin(), m_paths.end(), path) == m_paths.end())
            m_paths.push_back(path);
        return path;
    }
    void Keep() { m_bKeep = true; }

private:
    std::string m_dir;
    std::vector<std::string> m_paths;
    bool m_bKeep = false;
};

struct Case {
    std::string label;
    std::string input;
    int32_t nPages;
    int32_t nCopies;
    bool bPeer;  // the peer prints no copies, so it is compared on single prints only
};

struct Row {
    std::string label;
    int32_t nPages = 0;
    // Pages times copies; PrintTable divides the figures by it to get values per printed page.
    double pageCopies = 1;
    Figures filter, read, peer;
    // CPU seconds for the whole job as zfloor reports them, so unlike the others not a list of
    // samples.
    double zlibCpu = 0;
    long long nOutBytes = 0;
    double inputMB = 0;
    bool bPeer = false;
};

struct Settings {
    std::string workDir;
    int nRuns = 5;
    bool bSmoke = false;
    bool bKeep = false;
};

bool ParseArgs(int argc, char** argv, Settings* pSettings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--work" && i + 1 < argc) {
            pSettings->workDir = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            // atoi gives 0 for text that is no number, which the range test turns into a usage
            // error.
            pSettings->nRuns = std::atoi(argv[++i]);
            if (pSettings->nRuns < 1 || pSettings->nRuns > 50) return false;
        } else if (arg == "--smoke") {
            pSettings->bSmoke = true;
        } else if (arg == "--keep") {
            pSettings->bKeep = true;
        } else {
            return false;
        }
    }
    return !pSettings->workDir.empty();
}

std::string CpuModel() {
    const std::string info = ReadText("/proc/cpuinfo");
    const size_t pos = info.find("model name");
    if (pos == std::string::npos) return "unknown CPU";
    // The line looks like "model name : X"; the value starts two characters after the colon, past
    // the colon and its space.
    const size_t colon = info.find(':', pos), end = info.find('\n', pos);
    return colon < end ? info.substr(colon + 2, end - colon - 2) : "unknown CPU";
}

// Runs one case: an unrecorded warm-up round, then the compressor floor on the job it left, then
// the timed rounds. Any failing command gives up the case.
bool Measure(const Case& c, const Settings& settings, PrinterTree& printer, WorkFiles& files,
             const std::string& paperInfo, Row* pRow) {
    // Every command overwrites the same log, which is enough because Run prints it at once when a
    // command fails.
    const std::string job = files.Path("job.out"), log = files.Path("run.log");
    const std::vector<std::string> env = {"TMPDIR=" + settings.workDir};
    // Any count above 1 selects the rc file that asks for 3 copies, so a case's nCopies has to be
    // 1 or 3 for the per-page figures to be right.
    const std::vector<std::string> filter = {
        BENCH_PWGFILTER, "-pi", paperInfo, "-rc", printer.RcPath(c.nCopies > 1), c.input};
    const std::vector<std::string> read = {BENCH_READFLOOR, c.input};
    std::vector<std::string> peer;
#ifdef BENCH_CUPSPEER
    // Without a peer program the vector stays empty, the peer runs are skipped and the table shows
    // dashes.
    if (c.bPeer) peer = {BENCH_CUPSPEER, c.input, files.Path("peer.gz")};
#endif

    pRow->label = c.label;
    pRow->nPages = c.nPages;
    pRow->pageCopies = static_cast<double>(c.nPages) * c.nCopies;
    // Copies count as input too, so MB/s measures pages delivered: an A4 photo of 104.4 MB printed
    // three times counts as 313.1 MB.
    pRow->inputMB = static_cast<double>(FileSize(c.input)) * c.nCopies / 1e6;
    pRow->bPeer = !peer.empty();

    // The first round warms the page cache and leaves the job for the compressor floor.
    Sample s;
    if (!Run(filter, job, log, env, &s) || !Run(read, files.Path("read.out"), log, env, &s))
        return false;
    if (!peer.empty() && !Run(peer, files.Path("peer.out"), log, env, &s)) return false;
    pRow->nOutBytes = FileSize(job);
    const std::string floorOut = files.Path("zfloor.out");
    // zfloor is started once and given the number of runs; the first number it prints is taken as
    // its figure.
    if (!Run({BENCH_ZFLOOR, job, std::to_string(settings.nRuns)}, floorOut, log, env, &s))
        return false;
    if (std::sscanf(ReadText(floorOut).c_str(), "%lf", &pRow->zlibCpu) != 1) {
        std::fprintf(stderr, "pwgbench: zfloor gave no figures\n");
        return false;
    }

    // The commands alternate within each round, so a slow spell of the machine is spread over all
    // of them and does not hit just one.
    for (int r = 0; r < settings.nRuns; ++r) {
        if (!Run(filter, job, log, env, &s)) return false;
        pRow->filter.Add(s);
        if (!Run(read, files.Path("read.out"), log, env, &s)) return false;
        pRow->read.Add(s);
        if (!peer.empty()) {
            if (!Run(peer, files.Path("peer.out"), log, env, &s)) return false;
            pRow->peer.Add(s);
        }
    }
    return true;
}

void PrintTable(const std::vector<Row>& rows) {
    std::printf("%-14s %5s %9s %9s %8s %11s %8s %9s %9s %7s %9s %8s %7s\n", "case", "pages",
                "wall s/p", "cpu s/p", "in MB/s", "out bytes", "RSS MiB", "read s/p", "zlib s/p",
                "x floor", "peer s/p", "peer MiB", "x peer");
    for (const Row& row : rows) {
        const double n = row.pageCopies;
        const double filterCpu = row.filter.Cpu() / n, readCpu = row.read.Cpu() / n,
                     zlibCpu = row.zlibCpu / n;
        // The least CPU the job could need by this measure: reading plus compressing. With 0.02
        // and 0.18 seconds per page, a filter at 0.30 shows 1.50 in the "x floor" column.
        const double floorCpu = readCpu + zlibCpu;
        std::printf("%-14s %5d %9.3f %9.3f %8.1f %11lld %8.1f %9.3f %9.3f %7.2f", row.label.c_str(),
                    static_cast<int>(row.nPages), row.filter.Wall() / n, filterCpu,
                    row.filter.Wall() > 0 ? row.inputMB / row.filter.Wall() : 0.0, row.nOutBytes,
                    row.filter.Rss(), readCpu, zlibCpu, floorCpu > 0 ? filterCpu / floorCpu : 0.0);
        if (row.bPeer) {
            const double peerCpu = row.peer.Cpu() / n;
            // The last column is the filter's CPU divided by the peer's: below 1 the filter used
            // less.
            std::printf(" %9.3f %8.1f %7.2f\n", peerCpu, row.peer.Rss(),
                        peerCpu > 0 ? filterCpu / peerCpu : 0.0);
        } else {
            std::printf(" %9s %8s %7s\n", "-", "-", "-");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArgs(argc, argv, &settings)) {
        std::fprintf(stderr, "usage: pwgbench --work DIR [--runs N] [--smoke] [--keep]\n");
        return 2;
    }
    // Takes precedence over --runs, wherever that stood on the command line.
    if (settings.bSmoke) settings.nRuns = 1;
    // Not checked, since the directory may already exist; if it cannot be made, writing the paper
    // file below fails.
    mkdir(settings.workDir.c_str(), 0755);

    // The small page is A4 at 75 dpi, about a 64th of the pixels. Five document pages are one full
    // round of the pattern in DocPageKind, so each kind still occurs.
    const int32_t nWidth = settings.bSmoke ? 620 : qdbench::kA4Width;
    const int32_t nHeight = settings.bSmoke ? 877 : qdbench::kA4Height;
    const int32_t nDocPages = settings.bSmoke ? 5 : qdbench::kDocPages;

    // Both objects clean up in their destructors, so every return below removes what was made so
    // far. --keep spares the work files only, not the printer tree.
    WorkFiles files(settings.workDir);
    if (settings.bKeep) files.Keep();
    PrinterTree printer;
    if (!printer.Lay()) return 1;
    const std::string paperInfo = files.Path("paperinfo");
    // States the same pixel size that is passed to genpages below; the two must agree.
    if (!WriteText(paperInfo, "PAPERINFO 600dpi RGB v1\nA4:210x297mm " + std::to_string(nWidth) +
                                  " " + std::to_string(nHeight) + "\n")) {
        std::fprintf(stderr, "pwgbench: cannot write %s\n", paperInfo.c_str());
        return 1;
    }

    // Pages, drawn afresh from fixed seeds.
    const std::vector<std::string> size = {"-w", std::to_string(nWidth), "-h",
                                           std::to_string(nHeight)};
    const std::string log = files.Path("run.log");
    for (const char* pszKind : {"text", "chart", "photo", "doc"}) {
        std::vector<std::string> args = {BENCH_GENPAGES, pszKind,
                                         files.Path(std::string(pszKind) + ".ppm")};
        args.insert(args.end(), size.begin(), size.end());
        // The single pages keep genpages' default seed 1, while the document pages count up from
        // 100 and so differ from them.
        if (std::strcmp(pszKind, "doc") == 0)
            args.insert(args.end(), {"-s", "100", "-n", std::to_string(nDocPages)});
        Sample s;
        if (!Run(args, files.Path("genpages.out"), log, {}, &s)) return 1;
    }

    const std::vector<Case> cases = {
        {"text", files.Path("text.ppm"), 1, 1, true},
        {"chart", files.Path("chart.ppm"), 1, 1, true},
        {"photo", files.Path("photo.ppm"), 1, 1, true},
        {"doc", files.Path("doc.ppm"), nDocPages, 1, true},
        {"photo 3 copies", files.Path("photo.ppm"), 1, 3, false},
    };
    // Rows are collected first, so a failure in a later case ends the program without a partial
    // table.
    std::vector<Row> rows;
    for (const Case& c : cases) {
        Row row;
        if (!Measure(c, settings, printer, files, paperInfo, &row)) return 1;
        rows.push_back(row);
    }

    std::printf("pwgbench: %d x %d RGB pages (%.1f MB each), medians of %d runs; %s, %ld cores\n",
                static_cast<int>(nWidth), static_cast<int>(nHeight),
                static_cast<double>(qdbench::PageBytes(nWidth, nHeight)) / 1e6, settings.nRuns,
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    PrintTable(rows);
    return 0;
}
