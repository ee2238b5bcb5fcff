// The option string that CUPS hands a filter (argv[5]) and the lookups on it.
#ifndef QD_CUPS_OPTIONS_H
#define QD_CUPS_OPTIONS_H

#include <string>
#include <vector>

struct CupsOption {
    std::string name;
    std::string value;
};

// Splits "name=value name2='quoted value' flag noflag ..." the way CUPS's own
// option parser does, so a filter reads exactly what the scheduler meant:
// values may be quoted with ' or " or be a {collection}, a backslash takes
// the next character literally, a bare name means "true" and a bare name
// starting with "no" means the rest of the name is "false".
std::vector<CupsOption> ParseCupsOptions(const std::string& text);

// The value of the last option of that name (CUPS compares option names
// without regard to case, and a later option replaces an earlier one), or
// nullptr.
const std::string* FindCupsOption(const std::vector<CupsOption>& options, const std::string& name);

// Sets the option, replacing one of the same name.
void SetCupsOption(std::vector<CupsOption>* pOptions, const std::string& name,
                   const std::string& value);

// Case-insensitive ASCII comparison, as CUPS uses for names and keywords.
bool EqualsIgnoreCase(const std::string& a, const std::string& b);

#endif
