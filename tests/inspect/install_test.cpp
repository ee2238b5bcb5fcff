// `cmake --install` into a DESTDIR lays out the programs, the
// rcsetup_<printer> link, the manual pages and the example printer's files;
// every file follows --prefix (the CUPS filter and PPD and the systemd unit
// too, unless their directory was set as an absolute path) but the
// printer's files, which go to the data root compiled into the programs;
// the installed rcsetup_<printer>, pwgfilter and pwginspect work on the
// installed files; the uninstall target removes exactly what was installed.
//
// The programs look for printer files under the data root compiled into
// them, not under DESTDIR. So while the installed programs run, the build's
// data root gets a link <root>/<printer> to the printer's installed
// directory <DESTDIR><root>/<printer>: the programs then read and rewrite
// exactly the installed files. The test runs only when the data root lies
// inside the build directory, so it never touches a real installation.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "inspect_support.h"
#include "sample_pages.h"
#include "test_support.h"

namespace {

const std::string kPrinter = QD_EXAMPLE_PRINTER;
const std::string kRoot = QD_PRINTERS_ROOT;
const std::string kBuildDir = QD_BUILD_DIR;
// Not /usr, so a directory that ignores the prefix shows.
const std::string kPrefix = "/opt/qdprefix";

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Where an install directory setting puts files: as it is when absolute
// (set so by a packager), else under the prefix.
std::string InstallDir(const std::string& setting) {
    return !setting.empty() && setting[0] == '/' ? setting : kPrefix + "/" + setting;
}

// The link from the data root to the installed printer, removed on every way out.
class RootLink {
public:
    RootLink(const std::string& target, const std::string& link) : m_link(link) {
        m_made = symlink(target.c_str(), link.c_str()) == 0;
    }
    ~RootLink() {
        if (m_made) unlink(m_link.c_str());
    }
    RootLink(const RootLink&) = delete;
    RootLink& operator=(const RootLink&) = delete;
    bool made() const { return m_made; }

private:
    std::string m_link;
    bool m_made;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

TEST(InstallTest, InstalledProgramsWorkOnTheInstalledPrinterAndUninstallRemovesExactlyThem) {
    QD_REQUIRE_SPAWN();
    if (kRoot.compare(0, kBuildDir.size() + 1, kBuildDir + "/") != 0)
        GTEST_SKIP() << "the data root " << kRoot << " is not inside the build directory";
    const std::string rootPrinter = kRoot + "/" + kPrinter;
    if (qdtest::FileExists(rootPrinter))
        GTEST_SKIP() << rootPrinter << " exists already (installed without DESTDIR?)";

    qdtest::TempDir tmp;
    const std::string dest = tmp / "dest";
    const std::string bin = dest + kPrefix + "/bin";
    const std::string inf = dest + kRoot + "/" + kPrinter + "/inf";
    const std::string rc = inf + "/qd" + kPrinter + "rc";

    // Install.
    qdtest::ProcessOptions env;
    env.setEnv = {"DESTDIR=" + dest};
    const qdtest::ProcessResult install =
        qdtest::RunProcess(QD_CMAKE_COMMAND, {"--install", kBuildDir, "--prefix", kPrefix}, env);
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;

    // Layout.
    for (const std::string& file : {bin + "/pwgfilter", bin + "/rcsetup", bin + "/pwginspect",
                                    dest + kPrefix + "/share/man/man1/pwgfilter.1",
                                    dest + kPrefix + "/share/man/man1/rcsetup.1",
                                    dest + kPrefix + "/share/man/man1/pwginspect.1",
                                    dest + InstallDir(QD_CUPS_SERVERBIN) + "/filter/qdpwg-wrapper",
                                    dest + InstallDir(QD_CUPS_PPD_DIR) + "/" + kPrinter + ".ppd",
                                    inf + "/qd" + kPrinter + "func", inf + "/ImagingArea",
                                    inf + "/PaperDimension", inf + "/paperinfo", rc})
        EXPECT_TRUE(qdtest::FileExists(file)) << file;
    EXPECT_EQ(LinkTarget(bin + "/rcsetup_" + kPrinter), "rcsetup");
    EXPECT_EQ(ModeOf(rc), 0664u);
    EXPECT_EQ(ModeOf(inf + "/paperinfo"), 0644u);
    EXPECT_NE(qdtest::ReadFile(dest + kPrefix + "/share/man/man1/pwgfilter.1").find(kRoot + "/"),
              std::string::npos)
        << "the manual page names the data root";
    // The manifest lists the paths without DESTDIR.
    const std::vector<std::string> manifest =
        Lines(qdtest::ReadFile(kBuildDir + "/install_manifest.txt"));
    ASSERT_FALSE(manifest.empty());
    for (const std::string& path : manifest) EXPECT_TRUE(qdtest::FileExists(dest + path)) << path;
    // Nothing lands outside the prefix but the printer's files and what a
    // directory set as an absolute path asks for.
    std::vector<std::string> allowed = {kPrefix + "/", kRoot + "/" + kPrinter + "/inf/"};
    for (const std::string& setting : {std::string(QD_CUPS_SERVERBIN), std::string(QD_CUPS_PPD_DIR),
                                       std::string(QD_SYSTEMD_UNIT_DIR)})
        if (!setting.empty()) allowed.push_back(InstallDir(setting) + "/");
    for (const std::string& path : manifest) {
        bool inside = false;
        for (const std::string& root : allowed) inside = inside || StartsWith(path, root);
        EXPECT_TRUE(inside) << path << " lies outside the prefix " << kPrefix;
    }

    {
        RootLink link(dest + kRoot + "/" + kPrinter, rootPrinter);
        ASSERT_TRUE(link.made()) << rootPrinter;

        // The installed settings tool lists, then changes the installed rc file.
        qdtest::ProcessOptions asLink;
        asLink.argv0 = bin + "/rcsetup_" + kPrinter;
        const qdtest::ProcessResult listing =
            qdtest::RunProcess(bin + "/rcsetup_" + kPrinter, {}, asLink);
        EXPECT_EQ(listing.exitStatus, 0) << listing.err;
        EXPECT_EQ(listing.out.rfind(
                      "function list : " + rootPrinter + "/inf/qd" + kPrinter + "func\n", 0),
                  0u)
            << listing.out;
        EXPECT_NE(listing.out.find("Usage on " + kPrinter + ":\n"), std::string::npos);

        const qdtest::ProcessResult change = qdtest::RunProcess(
            bin + "/rcsetup_" + kPrinter,
            {"-pt", "Qd3x5", "-corm", "Mono", "-duplex", "DuplexNoTumble", "-copies", "2"}, asLink);
        EXPECT_EQ(change.exitStatus, 0) << change.err;
        const std::string settings = qdtest::ReadFile(rc);
        for (const char* line : {"\nPageSize=Qd3x5\n", "\nQDMonoColor=Mono\n",
                                 "\nQDDuplex=DuplexNoTumble\n", "\nCopies=2\n"})
            EXPECT_NE(settings.find(line), std::string::npos) << line << settings;
        EXPECT_EQ(ModeOf(rc), 0664u);

        const qdtest::ProcessResult refused =
            qdtest::RunProcess(bin + "/rcsetup_" + kPrinter, {"-inslot", "Tray5"}, asLink);
        EXPECT_EQ(refused.exitStatus, 11) << "the example printer has no fifth tray";
        EXPECT_EQ(qdtest::ReadFile(rc), settings);

        // The installed filter prints on the installed files; the installed
        // inspector checks the job.
        std::vector<uint8_t> page;
        ASSERT_EQ(qdsample::RenderPage(qdsample::PageKind::kText, 1800, 3000, &page), 0);
        qdtest::ProcessOptions job;
        job.stdinPath = tmp / "pages.ppm";
        job.setEnv = {"TMPDIR=" + tmp.path(), "TITLE=install test"};
        qdtest::WriteFile(job.stdinPath, inspecttest::Ppm(1800, 3000, {page}));
        const qdtest::ProcessResult printed =
            qdtest::RunProcess(bin + "/pwgfilter", {"-pi", inf + "/paperinfo", "-rc", rc}, job);
        ASSERT_EQ(printed.exitStatus, 0) << printed.err;
        qdtest::WriteFile(tmp / "job.prn", printed.out);

        const qdtest::ProcessResult inspected =
            qdtest::RunProcess(bin + "/pwginspect", {"--ppm", tmp / "pages", tmp / "job.prn"});
        EXPECT_EQ(inspected.exitStatus, 0) << inspected.err;
        for (const char* text :
             {"  PAPER                P3X5\n", "  RENDERMODE           GRAYSCALE\n",
              "  DUPLEX               ON\n", "  JOBNAME              \"install test\"\n",
              "    1   1800   3000   8   8 sGray/1        1800  216 x 360 ",
              "    2   1800   3000   8   8 sGray/1        1800  216 x 360 ",
              "Result: well formed, 2 pages\n"})
            EXPECT_NE(inspected.out.find(text), std::string::npos) << text << inspected.out;
        EXPECT_EQ(qdtest::ReadFile(tmp / "pages/page-002.pgm").substr(0, 16), "P5\n1800 3000\n255");
    }
    EXPECT_FALSE(qdtest::FileExists(rootPrinter));

    // Uninstall under another DESTDIR than the install's is refused whole.
    qdtest::ProcessOptions otherDest;
    otherDest.setEnv = {"DESTDIR=" + (tmp / "elsewhere")};
    const qdtest::ProcessResult refusedUninstall = qdtest::RunProcess(
        QD_CMAKE_COMMAND, {"--build", kBuildDir, "--target", "uninstall"}, otherDest);
    EXPECT_NE(refusedUninstall.exitStatus, 0);
    for (const std::string& path : manifest) EXPECT_TRUE(qdtest::FileExists(dest + path)) << path;

    // Uninstall removes every recorded file under the install's DESTDIR;
    // files and directories it did not install stay.
    qdtest::WriteFile(bin + "/not-installed", "x");
    const qdtest::ProcessResult uninstall =
        qdtest::RunProcess(QD_CMAKE_COMMAND, {"--build", kBuildDir, "--target", "uninstall"});
    ASSERT_EQ(uninstall.exitStatus, 0) << uninstall.out << uninstall.err;
    for (const std::string& path : manifest) EXPECT_FALSE(qdtest::FileExists(dest + path)) << path;
    EXPECT_TRUE(qdtest::FileExists(bin + "/not-installed"));
    EXPECT_TRUE(qdtest::FileExists(inf));
}

}  // namespace
