// rcsetup applied to option/value pairs: every value is checked against the
// function list, the first bad pair ends the run with its code and message
// and nothing is written; otherwise the rc file is rewritten in full, byte
// for byte, keeping its mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rcsetup_printer.h"
#include "test_support.h"

namespace {

using qdtest::ProcessOptions;
using qdtest::ProcessResult;
using qdtest::ReadFile;
using qdtest::TestPrinter;

// The gaps matter as much as the lines: MediaType omits Plain, InputSlot has no line and Contrast
// has no range, which gives the refused cases known items and numbers that are not allowed. The
// Copies bounds are reversed and still mean 1 to 99.
const std::string kFunc =
    "[SelectionItem]\n"
    "MediaType={Thin,Thick}\n"
    "PageSize={A4,Letter,Legal}\n"
    "QDDuplex={None,DuplexTumble}\n"
    "Copies={\"99~1\"}\n"
    "Brightness={\"-20~20\"}\n";

// The current settings, with values the function list does not allow
// (InputSlot=Tray3, Contrast=50) that must survive a rewrite untouched.
const std::string kOldRc =
    "[office]\n"
    "MediaType=Thick\n"
    "PageSize=Letter\n"
    "InputSlot=Tray3\n"
    "QDResolution=Normal\n"
    "Copies=7\n"
    "Collate=ON\n"
    "QDReverse=OFF\n"
    "QDMonoColor=Mono\n"
    "QDColorMatching=Vivid\n"
    "QDGray=OFF\n"
    "QDEnhanceBlkPrt=ON\n"
    "TonerSaveMode=OFF\n"
    "QDImproveOutput=QDFixIntensity\n"
    "Brightness=-5\n"
    "Contrast=50\n"
    "RedKey=0\n"
    "GreenKey=0\n"
    "BlueKey=0\n"
    "Saturation=0\n"
    "QDDuplex=DuplexTumble\n"
    "QDSkipBlank=OFF\n"
    "Language=canada\n";

// kOldRc with whole lines replaced, each given as "Name=value".
std::string OldRcWith(const std::vector<std::string>& lines) {
    std::string text = kOldRc;
    for (const std::string& line : lines) {
        // The leading line feed ties the match to the start of a line and the equal sign ends the
        // name. "Copies=3" searches for "\nCopies=", and the + 1 below steps over the line feed so
        // that it stays in the text.
        const std::string key = "\n" + line.substr(0, line.find('=') + 1);
        // The name must occur in kOldRc. For another one find gives npos, npos + 1 is 0, and the
        // replacement would overwrite the "[office]" line.
        const size_t start = text.find(key) + 1;
        text.replace(start, text.find('\n', start) - start, line);
    }
    return text;
}

// What a run could change about a printer's files. The inode reveals a file replaced by one with
// the same bytes, and the directory listing reveals a file left beside it.
struct State {
    std::string bytes;
    uint64_t inode;
    unsigned mode;
    std::vector<std::string> files;
};

State StateOf(const TestPrinter& printer) {
    const qdtest::FileInfo info = qdtest::StatPath(printer.rcPath());
    return {ReadFile(printer.rcPath()), info.inode, info.mode, qdtest::ListDir(printer.infDir())};
}

// Compares the state taken before a run with the present one. The text in what is added to each
// failure so that it can be traced to its case.
void ExpectUnchanged(const State& before, const TestPrinter& printer, const std::string& what) {
    const State after = StateOf(printer);
    EXPECT_EQ(before.bytes, after.bytes) << what;
    EXPECT_EQ(before.inode, after.inode) << what;
    EXPECT_EQ(before.mode, after.mode) << what;
    EXPECT_EQ(before.files, after.files) << what;
}

// Each test gets its own TestPrinter with both files freshly written, so a rewrite in one case
// cannot affect the next.
class ApplyOptions : public ::testing::Test {
protected:
    void SetUp() override {
        QD_REQUIRE_SPAWN();
        m_printer.WriteFunc(kFunc);
        m_printer.WriteRc(kOldRc);
        // Sets a known starting mode. A mode given by chmod, unlike that of a newly created file,
        // does not depend on the umask under which the tests run.
        chmod(m_printer.rcPath().c_str(), 0644);
    }
    TestPrinter m_printer;
};

// Accepted pairs: the file is the old settings with the given lines changed.
struct AcceptedCase {
    // Options and their values in turn, as they stand on the command line.
    std::vector<std::string> args;
    // The lines that differ from kOldRc afterwards; empty when the pairs lead back to the old
    // settings.
    std::vector<std::string> changedLines;
};

class AcceptedPairs : public ApplyOptions, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedPairs, RewriteTheWholeFileWithTheNewValues) {
    const AcceptedCase& c = GetParam();
    // Read before the run, since the rewrite may put a new file at the path.
    const mode_t oldMode = qdtest::StatPath(m_printer.rcPath()).mode;
    const ProcessResult r = m_printer.Run(c.args);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    // A comparison of the whole file also proves that the other lines survive, among them
    // InputSlot=Tray3 and Contrast=50, which rcsetup would refuse as new values.
    EXPECT_EQ(OldRcWith(c.changedLines), ReadFile(m_printer.rcPath()));
    EXPECT_EQ(oldMode, qdtest::StatPath(m_printer.rcPath()).mode);
    // Exactly the two files from SetUp may remain, so a temporary file left by the rewrite fails
    // here.
    EXPECT_EQ(qdtest::ListDir(m_printer.infDir()),
              (std::vector<std::string>{"qd" + m_printer.name() + "func",
                                        "qd" + m_printer.name() + "rc"}));
}

// Pairs apply in order, so the last -md wins. Numbers are written in plain form: "+3" becomes 3
// and "5x" becomes 5. Both ends of a range are allowed, 1 and 99 as well as -20 and 20, and "-20"
// counts as a value despite its dash. QDSkipBlank is accepted although kFunc has no line for it.
INSTANTIATE_TEST_SUITE_P(
    Pairs, AcceptedPairs,
    ::testing::Values(
        AcceptedCase{{"-md", "Thin"}, {"MediaType=Thin"}}, AcceptedCase{{"-md", "Thick"}, {}},
        AcceptedCase{{"-md", "Thin", "-md", "Thick", "-md", "Thin"}, {"MediaType=Thin"}},
        AcceptedCase{{"-pt", "Legal", "-duplex", "None", "-copies", "+3"},
                     {"PageSize=Legal", "QDDuplex=None", "Copies=3"}},
        AcceptedCase{{"-copies", "5x"}, {"Copies=5"}}, AcceptedCase{{"-copies", "1"}, {"Copies=1"}},
        AcceptedCase{{"-copies", "99"}, {"Copies=99"}},
        AcceptedCase{{"-brit", "-20"}, {"Brightness=-20"}},
        AcceptedCase{{"-brit", "20"}, {"Brightness=20"}},
        AcceptedCase{{"-sb", "ON"}, {"QDSkipBlank=ON"}},
        AcceptedCase{{"-sb", "ON", "-sb", "OFF"}, {}}));

// Refused pairs: code, exact message, and not a byte written.
struct RefusedCase {
    std::vector<std::string> args;
    // 11 is a known item the function list does not offer, 12 a number outside its range, and 2 an
    // unknown option or value, or a pair that is too long.
    int status;
    std::string message;
};

class RefusedPairs : public ApplyOptions, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPairs, EndTheRunWithTheirCodeAndLeaveTheFileAsItWas) {
    const RefusedCase& c = GetParam();
    // Taken before the run so that ExpectUnchanged can tell an untouched file from one rewritten
    // with equal content.
    const State before = StateOf(m_printer);
    const ProcessResult r = m_printer.Run(c.args);
    EXPECT_EQ(c.status, r.exitStatus);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.message, r.err);
    ExpectUnchanged(before, m_printer, c.message);
}

// With "-md" these sit on either side of the limit: 3 + 1020 is 1023 and passes the length check,
// to be refused as an unknown value, while 3 + 1021 is 1024 and gets the length message. The blank
// between option and value does not count.
const std::string kValue1020(1020, 'v');
const std::string kValue1021(1021, 'v');

// "JIS B5" fails because the rc value has no blank, and "MediaType" because a setting's name is
// not its option. "abc" reads as 0, below the lower bound of 1. Contrast 50 is refused although
// the file already holds it. With Thin, Plain and -xyz in one run the status is 11, not 2, since
// the first bad pair decides; a good pair before a bad one is not written either.
INSTANTIATE_TEST_SUITE_P(
    Pairs, RefusedPairs,
    ::testing::Values(
        RefusedCase{{"-md", "Plain"}, 11, "Error: -md Plain :prohibited item is selected !!\n"},
        RefusedCase{
            {"-inslot", "Tray3"}, 11, "Error: -inslot Tray3 :prohibited item is selected !!\n"},
        RefusedCase{{"-md", "Plane"}, 2, "Error: -md Plane :invalid option !!\n"},
        RefusedCase{{"-md", "thin"}, 2, "Error: -md thin :invalid option !!\n"},
        RefusedCase{{"-pt", "JIS B5"}, 2, "Error: -pt JIS B5 :invalid option !!\n"},
        RefusedCase{{"-xyz", "1"}, 2, "Error: -xyz 1 :invalid option !!\n"},
        RefusedCase{{"MediaType", "Thin"}, 2, "Error: MediaType Thin :invalid option !!\n"},
        RefusedCase{{"-copies", "0"}, 12, "Error: -copies 0 :out of setting range !!\n"},
        RefusedCase{{"-copies", "100"}, 12, "Error: -copies 100 :out of setting range !!\n"},
        RefusedCase{{"-copies", "abc"}, 12, "Error: -copies abc :out of setting range !!\n"},
        RefusedCase{{"-copies", "70001"}, 12, "Error: -copies 70001 :out of setting range !!\n"},
        RefusedCase{{"-brit", "-21"}, 12, "Error: -brit -21 :out of setting range !!\n"},
        RefusedCase{{"-cont", "50"}, 12, "Error: -cont 50 :out of setting range !!\n"},
        RefusedCase{
            {"-md", "Thin", "-copies", "500"}, 12, "Error: -copies 500 :out of setting range !!\n"},
        RefusedCase{{"-md", "Thin", "-md", "Plain", "-xyz", "1"},
                    11,
                    "Error: -md Plain :prohibited item is selected !!\n"},
        RefusedCase{{"-md", kValue1020}, 2, "Error: -md " + kValue1020 + " :invalid option !!\n"},
        RefusedCase{
            {"-md", kValue1021}, 2, "Error: option and value longer than 1023 characters !!\n"},
        RefusedCase{{"-md", "Thin", "-copies", kValue1021},
                    2,
                    "Error: option and value longer than 1023 characters !!\n"}));

TEST(ApplyOptionsWithoutRanges, ANumberWithoutARangeInTheFunctionListAcceptsOnly0) {
    QD_REQUIRE_SPAWN();
    TestPrinter printer;
    // A section header without lines leaves the Copies range at its initial 0 to 0.
    printer.WriteFunc("[SelectionItem]\n");
    printer.WriteRc(kOldRc);
    ProcessResult r = printer.Run({"-copies", "1"});
    EXPECT_EQ(12, r.exitStatus);
    EXPECT_EQ("Error: -copies 1 :out of setting range !!\n", r.err);
    EXPECT_EQ(kOldRc, ReadFile(printer.rcPath()));
    // Runs on the file the refused call left alone. Copies=7 in it is also outside the range, but
    // the check concerns the new value and not the current one.
    r = printer.Run({"-copies", "0"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(OldRcWith({"Copies=0"}), ReadFile(printer.rcPath()));
}

// The new file keeps the old one's mode whatever the caller's umask: who may
// change the settings stays as the administrator set it.
class RewriteModes : public ApplyOptions,
                     public ::testing::WithParamInterface<std::pair<int, mode_t>> {};

TEST_P(RewriteModes, KeepTheOldModeOfTheRcFile) {
    // Replaces the 0644 from SetUp with the mode under test.
    chmod(m_printer.rcPath().c_str(), GetParam().second);
    ProcessOptions options;
    // Applies to the started program, so the test's own umask stays as it is.
    options.umaskValue = GetParam().first;
    const ProcessResult r = m_printer.Run({"-md", "Thin"}, options);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(OldRcWith({"MediaType=Thin"}), ReadFile(m_printer.rcPath()));
    EXPECT_EQ(GetParam().second, qdtest::StatPath(m_printer.rcPath()).mode);
}

// With umask 077 a file created as 0664 would come out as 0600, and with 0777 it would have no
// permissions at all, so the mode must be set explicitly after creation. The 0600 cases check the
// other direction: the rewrite must not open a private file to others.
INSTANTIATE_TEST_SUITE_P(
    UmaskAndOldMode, RewriteModes,
    ::testing::Values(std::make_pair(022, mode_t{0644}), std::make_pair(022, mode_t{0600}),
                      std::make_pair(077, mode_t{0644}), std::make_pair(077, mode_t{0600}),
                      std::make_pair(077, mode_t{0664}), std::make_pair(0777, mode_t{0660})));

}  // namespace
