// rcsetup run as a process: the printer comes from the program name, both
// files are read before the arguments are judged, "-rcfile" counts only at
// option positions, and the usage listing is exact.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "qdfiletool.h"
#include "rcsetup_entry.h"
#include "rcsetup_printer.h"
#include "test_support.h"

namespace {

using qdtest::ProcessOptions;
using qdtest::ProcessResult;
using qdtest::ReadFile;
using qdtest::TempDir;
using qdtest::TestPrinter;
using qdtest::WriteFile;

// Expected messages and listings are built on the same macro under which TestPrinter creates its
// directories, so both sides name the same paths.
const std::string kRoot = QD_PRINTERS_ROOT;
const std::string kFunc = "[SelectionItem]\nMediaType={Plain,Thin}\nCopies={\"1~99\"}\n";

// The complete rc text in the key order and spelling a rewrite is expected to produce, so it
// serves both as input and as expected output. A file holding just "[last]" and MediaType=Plain
// must equal RcOf("last", "Thin") after "-md Thin", so the remaining lines here are also the
// values expected for keys the file lacked.
std::string RcOf(const std::string& section, const std::string& mediaType) {
    return "[" + section + "]\nMediaType=" + mediaType +
           "\nPageSize=A4\nInputSlot=AutoSelect\nQDResolution=Fine\nCopies=1\nCollate=OFF\nQDReverse=OFF\n"
           "QDMonoColor=Auto\nQDColorMatching=Auto\nQDGray=OFF\nQDEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\n"
           "QDImproveOutput=OFF\nBrightness=0\nContrast=0\nRedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\n"
           "QDDuplex=None\nQDSkipBlank=OFF\nLanguage=us\n";
}

std::string CannotOpen(const std::string& path) {
    return "Error: " + path + " :cannot open file !!\n";
}

// The listing for a printer as the rc file names it and the program name
// as invoked; the option part is a fixture of literal text.
std::string ExpectedListing(const std::string& printer, const std::string& program) {
    // printer goes into both paths and the "Usage on" line, while program appears just in the
    // command line. The two are passed separately because a section name may differ from the name
    // in the link.
    return "function list : " + kRoot + "/" + printer + "/inf/qd" + printer + "func\n" +
           "resource file : " + kRoot + "/" + printer + "/inf/qd" + printer + "rc\n" + "\n" +
           "Usage on " + printer + ":\n" + program + " <[option command] [setting]>...\n" +
           ReadFile(QD_TEST_DATA_DIR "/rcsetup_usage_options.txt");
}

class RcsetupEntry : public ::testing::Test {
protected:
    // Placed in SetUp so that it comes ahead of each body using this fixture. The parameterized
    // suites below derive from TestWithParam directly and therefore invoke the macro themselves.
    void SetUp() override { QD_REQUIRE_SPAWN(); }
};

TEST_F(RcsetupEntry, WithoutArgumentsPrintsTheFullListingByteForByte) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    const ProcessResult r = printer.Run({});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(ExpectedListing(printer.name(), printer.linkPath()), r.out);
}

TEST_F(RcsetupEntry, TheListingNamesThePrinterOfTheRcFileSection) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    // Both files lie under the unique name taken from the link, and the tool finds them there.
    // Only the printed name changes to "office", so the listing shows paths other than those that
    // were read.
    printer.WriteRc(RcOf("office", "Plain"));
    const ProcessResult r = printer.Run({});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(ExpectedListing("office", printer.linkPath()), r.out);
}

TEST_F(RcsetupEntry, ARcFileWithoutSectionKeepsTheNameFromTheProgramName) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc("# no section\n");
    const ProcessResult r = printer.Run({});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(ExpectedListing(printer.name(), printer.linkPath()), r.out);
}

TEST_F(RcsetupEntry, AListingThatCannotBeWrittenEndsWithStatus1) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    // The shell takes the first argument after the command string as $0, so the link path needs no
    // quoting inside the script. exec replaces the shell with the tool, which makes the exit
    // status the tool's own. Writes to /dev/full fail for lack of space, while standard error
    // stays captured.
    const ProcessResult r =
        qdtest::RunProcess("/bin/sh", {"-c", "exec \"$0\" >/dev/full", printer.linkPath()});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("Error: cannot write the usage listing !!\n", r.err);
}

// Program names: the printer is whatever follows the first "rcsetup_".
struct ProgramNameCase {
    const char* what;
    // A function rather than a string, because the printer's unique name exists only once the test
    // body has created it, long after the parameter table is built.
    std::string (*linkName)(const std::string& printer);  // below the temporary directory
};

class RcsetupProgramNames : public ::testing::TestWithParam<ProgramNameCase> {};

TEST_P(RcsetupProgramNames, FindThePrinterAfterTheFirstPrefix) {
    QD_REQUIRE_SPAWN();
    const ProgramNameCase& c = GetParam();
    // A printer whose own name begins with "rcsetup_" is run as
    // "rcsetup_rcsetup_...": only the first prefix may be cut off.
    TestPrinter printer("rcsetup_");
    printer.WriteFunc(kFunc);
    // An empty rc file has no section that could override the name, so the listing shows exactly
    // what was cut from the program name.
    printer.WriteRc("");
    // With the printer "rcsetup_12_3" the first case links "x/rcsetup_rcsetup_12_3". Cutting at
    // the first prefix gives "rcsetup_12_3"; cutting at the last would give "12_3", for which this
    // test lays out no files.
    const std::string link = printer.MakeLink(c.linkName(printer.name()));
    const ProcessResult r = qdtest::RunProcess(link, {});
    EXPECT_EQ(0, r.exitStatus) << c.what;
    EXPECT_EQ(ExpectedListing(printer.name(), link), r.out) << c.what;
}

// The prefix need not start the file name, as "myrcsetup_" shows. In the last case the directory
// lacks the underscore, so it does not match and the name is still taken from the file part.
INSTANTIATE_TEST_SUITE_P(
    Names, RcsetupProgramNames,
    ::testing::Values(
        ProgramNameCase{"a link beside others",
                        [](const std::string& p) { return "x/rcsetup_" + p; }},
        ProgramNameCase{"an installed path",
                        [](const std::string& p) { return "usr/local/bin/rcsetup_" + p; }},
        ProgramNameCase{"the prefix inside a longer word",
                        [](const std::string& p) { return "myrcsetup_" + p; }},
        ProgramNameCase{"a directory named like a program before it",
                        [](const std::string& p) { return "rcsetup/rcsetup_" + p; }}));

TEST_F(RcsetupEntry, ARelativeProgramNameIsListedAsInvoked) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc("");
    ProcessOptions options;
    // The constructor's link lies directly in the temporary directory, so "./rcsetup_<name>"
    // resolves only with that as working directory.
    options.workDir = printer.tempDir().path();
    const std::string program = "./rcsetup_" + printer.name();
    const ProcessResult r = qdtest::RunProcess(program, {}, options);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(ExpectedListing(printer.name(), program), r.out);
}

// The kernel never starts a program without argv[0], so this runs in-process.
TEST(RcsetupEntryInProcess, AnEmptyArgumentVectorIsError2) {
    char* argv[] = {nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int nStatus = RcSetupMain(0, argv);
    // Fetching the captured text also ends the capture, so both streams are restored before the
    // status is checked.
    EXPECT_EQ("Error: invalid option !!\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2, nStatus);
}

TEST_F(RcsetupEntry, AProgramNameEndingInThePrefixLooksForAnEmptyPrinterName) {
    TestPrinter printer;
    const std::string link = printer.MakeLink("rcsetup_");
    const ProcessResult r = qdtest::RunProcess(link, {});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("", r.out);
    // With an empty name the pieces join as root + "/" + "" + "/inf/qd" + "" + "func", hence the
    // double slash and the bare "qdfunc".
    EXPECT_EQ(CannotOpen(kRoot + "//inf/qdfunc"), r.err);
}

TEST_F(RcsetupEntry, AProgramNameWithoutThePrefixFindsNoPrinterAndTouchesNothing) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    const std::string rc = RcOf(printer.name(), "Plain");
    printer.WriteRc(rc);
    // Three near misses: no underscore, wrong case, and a hyphen in place of the underscore. The
    // first element is spelled as std::string because the braced list must deduce a single element
    // type.
    for (const std::string& name :
         {std::string("rcsetup"), "RCSETUP_" + printer.name(), "rcsetup-" + printer.name()}) {
        const std::string link = printer.MakeLink(name);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"-md", "Thin"}}) {
            const ProcessResult r = qdtest::RunProcess(link, args);
            EXPECT_EQ(1, r.exitStatus) << name;
            // Unlike the other failures tested here, this message goes to standard output and
            // standard error stays empty.
            EXPECT_EQ("No printer!\n", r.out) << name;
            EXPECT_EQ("", r.err) << name;
        }
    }
    // Checked once after the loops, so it covers all six runs, including the three that asked for
    // Thin.
    EXPECT_EQ(rc, ReadFile(printer.rcPath()));
}

TEST_F(RcsetupEntry, APrinterNameOf32CharactersIsRefusedAnd31AreAccepted) {
    TestPrinter printer;
    // No files are laid out for either long name, so the status tells how far the tool got: 32
    // characters stop at the length check with 2, while 31 pass it and fail with 1 on the absent
    // function list.
    ProcessResult r = qdtest::RunProcess(printer.MakeLink("rcsetup_" + std::string(32, 'n')), {});
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Error: printer name longer than 31 characters !!\n", r.err);

    const std::string name31(31, 'n');
    r = qdtest::RunProcess(printer.MakeLink("rcsetup_" + name31), {});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ(CannotOpen(kRoot + "/" + name31 + "/inf/qd" + name31 + "func"), r.err);
}

// Missing files fail the run with the path, whatever the arguments.
struct MissingFileCase {
    const char* what;
    // bFunc and bRc say which of the two files the test writes; each row leaves out exactly one of
    // them.
    bool bFunc;
    bool bRc;
    std::vector<std::string> args;
};

class RcsetupMissingFiles : public ::testing::TestWithParam<MissingFileCase> {};

TEST_P(RcsetupMissingFiles, EndWithError1NamingThePath) {
    QD_REQUIRE_SPAWN();
    const MissingFileCase& c = GetParam();
    TestPrinter printer;
    if (c.bFunc) printer.WriteFunc(kFunc);
    if (c.bRc) printer.WriteRc(RcOf(printer.name(), "Plain"));
    const ProcessResult r = printer.Run(c.args);
    EXPECT_EQ(1, r.exitStatus) << c.what;
    EXPECT_EQ("", r.out) << c.what;
    EXPECT_EQ(CannotOpen(c.bFunc ? printer.rcPath() : printer.funcPath()), r.err) << c.what;
    if (c.bRc) {
        EXPECT_EQ(RcOf(printer.name(), "Plain"), ReadFile(printer.rcPath())) << c.what;
    }
    // The flags add up as integers, so the directory must hold just the one file that was written:
    // the run has created nothing.
    EXPECT_EQ(static_cast<size_t>(c.bFunc + c.bRc), qdtest::ListDir(printer.infDir()).size())
        << c.what;
}

// The rows with one or three arguments would end with status 2 if the count were judged first;
// status 1 shows that the files are read before that.
INSTANTIATE_TEST_SUITE_P(
    Files, RcsetupMissingFiles,
    ::testing::Values(
        MissingFileCase{"no function list, listing", false, true, {}},
        MissingFileCase{"no function list, a valid pair", false, true, {"-md", "Thin"}},
        MissingFileCase{"no function list, three arguments", false, true, {"-md", "Thin", "-md"}},
        MissingFileCase{"no rc file, listing", true, false, {}},
        MissingFileCase{"no rc file, a valid pair", true, false, {"-md", "Thin"}},
        MissingFileCase{"no rc file, one argument", true, false, {"-md"}}));

TEST_F(RcsetupEntry, ABadSectionLineEndsWithStatus5BeforeTheArgumentsAreLookedAt) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    // The section names the right printer but stands below a setting, and the run is expected to
    // fail for it.
    const std::string rc = "MediaType=Thin\n[" + printer.name() + "]\n";
    printer.WriteRc(rc);
    // A lone "-md" ends with status 2 when the rc file is good, so getting 5 for it here fixes the
    // order of the two checks.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-md", "Thin"},
          std::vector<std::string>{"-md"}}) {
        const ProcessResult r = printer.Run(args);
        EXPECT_EQ(5, r.exitStatus);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("Error: invalid printer name at rc-file !!\n", r.err);
    }
    EXPECT_EQ(rc, ReadFile(printer.rcPath()));
    EXPECT_EQ(2u, qdtest::ListDir(printer.infDir()).size());
}

TEST_F(RcsetupEntry, AMissingRcfilePathIsReportedWithThatPath) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    // The printer's own rc file exists, so the error can only come from the path given on the
    // command line.
    const std::string path = printer.tempDir() / "absent";
    const ProcessResult r = printer.Run({"-rcfile", path});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ(CannotOpen(path), r.err);
}

// A wrong number of arguments is judged after both files were read.
class RcsetupArgumentCounts : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RcsetupArgumentCounts, OneOrAnOddNumberEndWithError2AndWriteNothing) {
    QD_REQUIRE_SPAWN();
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    // Deliberately not in the full form of RcOf: a rewrite would add the other keys, so even one
    // that changed no setting would show.
    const std::string rc = "[" + printer.name() + "]\nMediaType=Thin\n";
    printer.WriteRc(rc);
    const ProcessResult r = printer.Run(GetParam());
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("Error: invalid option !!\n", r.err);
    EXPECT_EQ(rc, ReadFile(printer.rcPath()));
    EXPECT_EQ(2u, qdtest::ListDir(printer.infDir()).size());
}

// The lists of three and five start with complete pairs, which must not be applied before the odd
// argument is noticed.
INSTANTIATE_TEST_SUITE_P(
    Counts, RcsetupArgumentCounts,
    ::testing::Values(std::vector<std::string>{"-md"}, std::vector<std::string>{"-rcfile"},
                      std::vector<std::string>{"Plain"},
                      std::vector<std::string>{"-md", "Plain", "-pt"},
                      std::vector<std::string>{"-md", "Plain", "-pt", "A4", "-copies"}));

TEST_F(RcsetupEntry, RcfileAtAValuePositionIsAValue) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    // The second word is taken as the value for "-md", and kFunc offers only Plain and Thin, so
    // the message names the pair.
    const ProcessResult r = printer.Run({"-md", "-rcfile"});
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ("Error: -md -rcfile :invalid option !!\n", r.err);
    EXPECT_EQ(RcOf(printer.name(), "Plain"), ReadFile(printer.rcPath()));
}

TEST_F(RcsetupEntry, TheLastRcfileWinsAndTheOthersAreNotTouched) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    const std::string first = printer.tempDir() / "first";
    const std::string last = printer.tempDir() / "last";
    WriteFile(first, "[first]\nMediaType=Plain\n");
    WriteFile(last, "[last]\nMediaType=Plain\n");
    // "-md" stands before both "-rcfile" options, yet its setting must land in the last file: the
    // target does not depend on where the pair appears.
    const ProcessResult r = printer.Run({"-md", "Thin", "-rcfile", first, "-rcfile", last});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(RcOf("last", "Thin"), ReadFile(last));
    EXPECT_EQ("[first]\nMediaType=Plain\n", ReadFile(first));
    EXPECT_EQ(RcOf(printer.name(), "Plain"), ReadFile(printer.rcPath()));
}

TEST_F(RcsetupEntry, RcfileAloneNormalisesThatFileKeepingItsMode) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    const std::string path = printer.tempDir() / "loose";
    // The expected result drops the comment, the blank line and the unknown key Foo, trims blanks
    // around names and values, and lets the later MediaType win, which gives Plain.
    WriteFile(
        path,
        "# settings\n\n  [ loose ]\n Copies = 12 \nFoo=1\nMediaType=Thin\n\tMediaType = Plain\n");
    chmod(path.c_str(), 0600);
    const ProcessResult r = printer.Run({"-rcfile", path});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.out + r.err);
    std::string expected = RcOf("loose", "Plain");
    // "Copies=1\n" is nine characters long, so the whole line is exchanged.
    expected.replace(expected.find("Copies=1\n"), 9, "Copies=12\n");
    EXPECT_EQ(expected, ReadFile(path));
    EXPECT_EQ(0600u, qdtest::StatPath(path).mode);
    // Just the file and the constructor's link remain, so no backup or temporary file is left
    // beside it.
    EXPECT_EQ((std::vector<std::string>{"loose", "rcsetup_" + printer.name()}),
              qdtest::ListDir(printer.tempDir().path()));
}

TEST_F(RcsetupEntry, AnRcfilePathOf1025CharactersIsRefusedAndNothingIsWritten) {
    TestPrinter printer;
    printer.WriteFunc(kFunc);
    printer.WriteRc(RcOf(printer.name(), "Plain"));
    // The slash plus 1024 letters makes 1025 characters. The 1024-character path below passes the
    // length check and fails only on opening, as its single component exceeds what Linux file
    // systems allow for a name.
    ProcessResult r = printer.Run({"-rcfile", "/" + std::string(1024, 'r'), "-md", "Thin"});
    EXPECT_EQ(2, r.exitStatus);
    EXPECT_EQ("Error: -rcfile path longer than 1024 characters !!\n", r.err);

    const std::string path1024 = "/" + std::string(1023, 'r');
    r = printer.Run({"-rcfile", path1024, "-md", "Thin"});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ(CannotOpen(path1024), r.err);
    EXPECT_EQ(RcOf(printer.name(), "Plain"), ReadFile(printer.rcPath()));
}

}  // namespace
