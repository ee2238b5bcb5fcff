// A smoke run of the benchmark on small pages prints its one table with a
// row for every case, and leaves neither pages nor a printer tree behind.

#include <dirent.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the benchmark program as a child process in its smoke mode and checks the printed table and
// the directories afterwards. Words splits a row at blanks, so that column widths do not matter,
// and Entries lists what is left in a directory.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

std::vector<std::string> Entries(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list. An empty prefix matches all names
    // except the two dot entries.
    if (DIR* pDir = opendir(dir.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) {
            const std::string name = pEntry->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0)
                names.push_back(name);
        }
        closedir(pDir);
    }
    return names;
}

TEST(BenchSmoke, PrintsOneRowPerCaseAndCleansUp) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir work;
    const qdtest::ProcessResult result =
        qdtest::RunProcess(QD_PWGBENCH_PATH, {"--smoke", "--work", work.path()});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    std::istringstream out(result.out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(out, line)) lines.push_back(line);
    // A title, the column heads and five rows; the loop below relies on this count.
    ASSERT_EQ(lines.size(), 7u) << result.out;
    EXPECT_EQ(lines[0].compare(0, 27, "pwgbench: 620 x 877 RGB pag"), 0) << lines[0];
    EXPECT_EQ(Words(lines[1]).front(), "case");

    // Label, pages, then eleven figures; the copies row has no peer.
    const std::vector<std::vector<std::string>> kLabels = {
        {"text"}, {"chart"}, {"photo"}, {"doc"}, {"photo", "3", "copies"}};
    for (size_t i = 0; i < kLabels.size(); ++i) {
        SCOPED_TRACE(lines[i + 2]);
        const std::vector<std::string> words = Words(lines[i + 2]);
        const size_t nLabel = kLabels[i].size();
        // The page count and eleven figures follow the label, so the copies row has 3 + 12 = 15
        // words.
        ASSERT_EQ(words.size(), nLabel + 12);
        EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + nLabel), kLabels[i]);
        EXPECT_EQ(words[nLabel], i == 3 ? "5" : "1");
        EXPECT_GT(std::stoll(words[nLabel + 4]), 0) << "output bytes";
        // The last three figures compare with the peer and are "-" exactly when there is none.
        const bool bPeer = QD_BENCH_HAS_PEER && i < 4;
        for (size_t k = nLabel + 9; k < words.size(); ++k)
            EXPECT_EQ(words[k] == "-", !bPeer) << words[k];
    }

    EXPECT_TRUE(Entries(work.path(), "").empty());
    // Looks for the benchmark's prefix only, as other printers may stand under this root.
    EXPECT_TRUE(Entries(QD_PRINTERS_ROOT, "pwgbench").empty());
}

}  // namespace
