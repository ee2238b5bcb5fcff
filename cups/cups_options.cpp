// Parser of the CUPS option string; mirrors the rules of cupsParseOptions.

#include "cups_options.h"

#include <cstddef>

namespace {

// Turns an option string into a list of name and value pairs and looks values up in it.
// ParseCupsOptions moves one position through the text and lends it to the reader that fits the
// first character of a value; the reader leaves it just past what it took. The parser and
// SetCupsOption both store through AddOption, which keeps names unique without regard to ASCII
// case, so in such a list the first match of a lookup is the only one.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads a value that ends at the closing quote (or the end of the text).
std::string ReadQuoted(const std::string& text, size_t& pos, char quote) {
    std::string value;
    ++pos;
    while (pos < text.size() && text[pos] != quote) {
        // A backslash that ends the text has nothing to escape and is kept as a character.
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        value += text[pos++];
    }
    if (pos < text.size()) ++pos;
    return value;
}

// Reads a {collection}, braces included, up to the brace that closes it.
std::string ReadCollection(const std::string& text, size_t& pos) {
    std::string value;
    // Counts open braces: {a={b=1}} goes 1, 2, 1, 0 and ends at the last brace. An unclosed
    // collection takes the rest of the text.
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            // Copied before the brace count can see it, so {a\}b} is read whole and gives {a}b}.
            value += text[pos + 1];
            pos += 2;
            continue;
        }
        value += c;
        ++pos;
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            break;
        }
    }
    return value;
}

std::string ReadPlain(const std::string& text, size_t& pos) {
    std::string value;
    while (pos < text.size() && !IsSpace(text[pos])) {
        if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
        value += text[pos++];
    }
    return value;
}

void AddOption(std::vector<CupsOption>& options, std::string name, std::string value) {
    // A later option of the same name replaces the earlier one in place.
    for (CupsOption& option : options) {
        // The entry keeps its first spelling: "Media=a4 media=a5" leaves one option, Media with
        // a5.
        if (EqualsIgnoreCase(option.name, name)) {
            option.value = std::move(value);
            return;
        }
    }
    options.push_back(CupsOption{std::move(name), std::move(value)});
}

}  // namespace

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::vector<CupsOption> ParseCupsOptions(const std::string& text) {
    std::vector<CupsOption> options;
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    while (pos < text.size()) {
        const size_t nameStart = pos;
        while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != '=') ++pos;
        if (pos == nameStart) break;  // "=value" without a name ends the list
        std::string name = text.substr(nameStart, pos - nameStart);
        while (pos < text.size() && IsSpace(text[pos])) ++pos;

        // Spaces were skipped before this test but are not after the '=': "a =b" sets a to b,
        // while "a= b" sets a to an empty value and b to true.
        if (pos >= text.size() || text[pos] != '=') {
            // Only the prefix counts, in either case: noCollate sets Collate to false.
            if (name.size() >= 2 && LowerAscii(name[0]) == 'n' && LowerAscii(name[1]) == 'o')
                AddOption(options, name.substr(2), "false");
            else
                AddOption(options, std::move(name), "true");
            continue;
        }

        ++pos;
        std::string value;
        if (pos < text.size() && (text[pos] == '\'' || text[pos] == '"'))
            value = ReadQuoted(text, pos, text[pos]);
        else if (pos < text.size() && text[pos] == '{')
            value = ReadCollection(text, pos);
        else
            value = ReadPlain(text, pos);
        while (pos < text.size() && IsSpace(text[pos])) ++pos;
        AddOption(options, std::move(name), std::move(value));
    }
    return options;
}

const std::string* FindCupsOption(const std::vector<CupsOption>& options, const std::string& name) {
    for (const CupsOption& option : options) {
        // The pointer leads into the list and holds only until the list changes or goes away.
        if (EqualsIgnoreCase(option.name, name)) return &option.value;
    }
    return nullptr;
}

void SetCupsOption(std::vector<CupsOption>* pOptions, const std::string& name,
                   const std::string& value) {
    AddOption(*pOptions, name, value);
}
