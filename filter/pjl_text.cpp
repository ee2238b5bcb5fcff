/*
 * Cleans text for PJL lines by leaving out bytes, and passes environment values through the same
 * cleaning before handing them out.
 */
#include "pjl_text.h"

#include <cstdlib>

std::string SanitizePjlValue(const char* pszValue, bool bQuoted) {
    std::string value;
    for (const char* p = pszValue; *p; ++p) {
        // Unsigned, or bytes from 128 up could count as negative and be dropped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 && c != '\t') continue;
        if (bQuoted && c == '"') continue;
        value.push_back(static_cast<char>(c));
    }
    return value;
}

bool GetPjlEnvValue(const char* pszName, bool bQuoted, std::string* pValue) {
    const char* pszValue = getenv(pszName);
    if (!pszValue || !*pszValue) return false;
    *pValue = SanitizePjlValue(pszValue, bQuoted);
    return true;
}
