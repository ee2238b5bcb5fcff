// PJL text pieces shared by the print stream writer and the CUPS wrapper.
// A leaf: it knows nothing of the writer.
#ifndef PJL_TEXT_H
#define PJL_TEXT_H

#include <cstddef>
#include <string>

// The Universal Exit Language sequence that opens and closes the PJL job.
constexpr char kPjlUel[] = "\x1b%-12345X";
constexpr size_t kPjlUelLength = sizeof(kPjlUel) - 1;

// A value as it may stand in a PJL line. PJL strings allow only the tab and
// bytes 32 to 255, so every other byte below 32 goes (an escape could
// otherwise open a new PJL context of the submitter's choice, and a line end
// a new command); in a quoted value the double quote goes too. Cleaning a
// cleaned value changes nothing.
std::string SanitizePjlValue(const char* pszValue, bool bQuoted);

// The cleaned value of the environment variable pszName; false when the
// variable is not set or is empty.
bool GetPjlEnvValue(const char* pszName, bool bQuoted, std::string* pValue);

#endif
