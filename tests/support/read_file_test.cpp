// ReadWholeFile gives a file's bytes whole, however many reads they take,
// and refuses a file it cannot open or read, or one beyond its limit.

#include "read_file.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "test_support.h"

namespace {

enum class Entry { kFile, kMissing, kDirectory };

struct ReadCase {
    const char* pszName;
    Entry entry;
    size_t size;      // the file's length in bytes
    size_t maxBytes;  // the reader's limit
    int status;
};

// Bytes that differ from one read to the next, so a lost or repeated
// piece shows.
std::string Content(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

class ReadWholeFileCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholeFileCases, GivesTheWholeFileOrRefusesIt) {
    const ReadCase& c = GetParam();
    qdtest::TempDir dir;
    const std::string path = dir / "file";
    if (c.entry == Entry::kFile) qdtest::WriteFile(path, Content(c.size));
    if (c.entry == Entry::kDirectory) qdtest::MakeDirs(path);
    std::string text = "left from before";
    ASSERT_EQ(ReadWholeFile(path, c.maxBytes, &text), c.status);
    if (c.status == 0) {
        EXPECT_EQ(text, Content(c.size));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadWholeFileCases,
    ::testing::Values(
        ReadCase{"an empty file gives no text", Entry::kFile, 0, 100, 0},
        ReadCase{"a file of several reads is read whole", Entry::kFile, 3 * 8192 + 17, 1u << 20, 0},
        ReadCase{"a file as long as the limit is read", Entry::kFile, 8192 + 1, 8192 + 1, 0},
        ReadCase{"a file one byte over the limit is refused", Entry::kFile, 8192 + 2, 8192 + 1, 1},
        ReadCase{"a missing file is refused", Entry::kMissing, 0, 100, 1},
        ReadCase{"a directory is refused", Entry::kDirectory, 0, 100, 1}),
    qdtest::CaseName<ReadCase>);

}  // namespace
