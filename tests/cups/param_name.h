// Readable names for table-driven test cases: the case's index and its
// text, with everything but letters and digits turned into '_'.
#ifndef QD_CUPS_PARAM_NAME_H
#define QD_CUPS_PARAM_NAME_H

#include <cstddef>
#include <string>

inline std::string CaseName(size_t index, const std::string& text) {
    std::string name = std::to_string(index) + "_";
    for (char c : text.substr(0, 40)) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += alnum ? c : '_';
    }
    return name;
}

// Names the cases of a table by one text field of the parameter.
#define QD_CASE_NAMES(Type, field)                                  \
    [](const ::testing::TestParamInfo<Type>& info) {                \
        return CaseName(info.index, std::string(info.param.field)); \
    }

#endif
