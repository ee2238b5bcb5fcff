// The one rule by which values reach a PJL line, used by pwgfilter for the
// job's identity and by the CUPS wrapper for the owner and title it passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pjl_text.h"

namespace {

struct CleanCase {
    const char* pszName;
    std::string input;
    bool bQuoted;
    std::string expected;
};

// Every byte from 1 to 255, so no byte escapes the table.
std::string AllBytes() {
    std::string bytes;
    for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
    return bytes;
}

std::string AllowedBytes(bool bQuoted) {
    std::string bytes = "\t";
    for (int c = 0x20; c < 256; ++c)
        if (!bQuoted || c != '"') bytes.push_back(static_cast<char>(c));
    return bytes;
}

TEST(SanitizePjlValue, KeepsTabAndBytesFrom32AndDropsTheRest) {
    const std::vector<CleanCase> cases = {
        {"plain text", "Report 7", true, "Report 7"},
        {"empty", "", true, ""},
        {"line ends", "a\rb\nc\r\n", false, "abc"},
        {"escape of a new PJL context", "x\x1b%-12345X@PJL", true, "x%-12345X@PJL"},
        {"other control bytes",
         "\x01"
         "a\x07\x08\x0b\x0c\x1f",
         false, "a"},
        {"tab kept", "a\tb", true, "a\tb"},
        {"delete kept",
         "a\x7f"
         "b",
         true,
         "a\x7f"
         "b"},
        {"UTF-8 kept", "K\xc3\xb6ln \xe2\x82\xac", true, "K\xc3\xb6ln \xe2\x82\xac"},
        {"quote dropped in a quoted value", "say \"hi\"", true, "say hi"},
        {"quote kept in a bare value", "1\"2", false, "1\"2"},
        {"only dropped bytes", "\r\n\"", true, ""},
        {"every byte, quoted", AllBytes(), true, AllowedBytes(true)},
        {"every byte, bare", AllBytes(), false, AllowedBytes(false)},
    };
    for (const CleanCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string cleaned = SanitizePjlValue(c.input.c_str(), c.bQuoted);
        EXPECT_EQ(cleaned, c.expected);
        // The wrapper cleans and pwgfilter cleans again: nothing may change.
        EXPECT_EQ(SanitizePjlValue(cleaned.c_str(), c.bQuoted), cleaned);
    }
}

TEST(GetPjlEnvValue, AnUnsetOrEmptyVariableCountsAsMissing) {
    const char* pszName = "QD_PJL_TEXT_TEST";
    std::string value = "untouched";
    unsetenv(pszName);
    EXPECT_FALSE(GetPjlEnvValue(pszName, true, &value));
    setenv(pszName, "", 1);
    EXPECT_FALSE(GetPjlEnvValue(pszName, true, &value));
    EXPECT_EQ(value, "untouched");
    setenv(pszName, "a\"b\nc", 1);
    EXPECT_TRUE(GetPjlEnvValue(pszName, true, &value));
    EXPECT_EQ(value, "abc");
    EXPECT_TRUE(GetPjlEnvValue(pszName, false, &value));
    EXPECT_EQ(value, "a\"bc");
    // Set but cleaned to nothing still counts as set.
    setenv(pszName, "\r\n", 1);
    EXPECT_TRUE(GetPjlEnvValue(pszName, true, &value));
    EXPECT_EQ(value, "");
    unsetenv(pszName);
}

}  // namespace
