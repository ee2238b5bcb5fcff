// The log of PAPPL 1.3.1 loses the numbers of its messages on Debian 13.
// log.c, write_log, formats each number, pointer and floating-point value
// of a message with
//
//     snprintf(bufptr, (size_t)(bufptr - bufend + 1), tformat, va_arg(ap, int));
//
// (log.c:568-593): the room left is computed the wrong way round, so
// snprintf is told of (size_t) of a negative number. The C library of
// Debian 12 (glibc 2.36) writes the number whole all the same; that of
// Debian 13 (glibc 2.41) drops it or cuts its last digit: "Starting job .",
// "Received 342 bytes" for 3423, port 8000 logged as 800. PAPPL 1.3.2 sizes
// it right. The four functions that reach write_log are taken over here (as
// in pappl_fixes.cpp): the message is formatted here, its strings and
// characters escaped as write_log escapes them, and PAPPL is handed the
// result as a message without conversions (every '%' doubled), which it
// copies as it stands, prefix, level and time added as before. PAPPL's own
// calls of these functions reach these definitions too.

#include <pappl/pappl.h>
#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pappl_original.h"

namespace {

// Appends text as write_log shows a string value: control characters,
// DEL, backslashes and quotes escaped, so a value cannot forge a log line.
void AppendEscaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        const unsigned int value = static_cast<unsigned char>(c);
        if (value >= ' ' && value != 0x7f && c != '\\' && c != '\'' && c != '"') {
            out += c;
            continue;
        }
        out += '\\';
        if (c == '\\' || c == '\'' || c == '"') {
            out += c;
        } else if (c == '\n') {
            out += 'n';
        } else if (c == '\r') {
            out += 'r';
        } else if (c == '\t') {
            out += 't';
        } else {
            out += static_cast<char>('0' + value / 64);
            out += static_cast<char>('0' + (value / 8) % 8);
            out += static_cast<char>('0' + value % 8);
        }
    }
}

// One value through one conversion (e.g. "%-5lu"), as printf writes it.
template <typename T>
std::string FormatOne(const std::string& conversion, T value) {
    char szShort[128];
    const int length = snprintf(szShort, sizeof szShort, conversion.c_str(), value);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof szShort) return std::string(szShort);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(&text[0], text.size(), conversion.c_str(), value);
    text.resize(static_cast<size_t>(length));
    return text;
}

// A signed integer argument of the given length modifier.
std::string FormatSigned(const std::string& conversion, const std::string& length, va_list* pArgs) {
    if (length == "l") return FormatOne(conversion, va_arg(*pArgs, long));
    if (length == "ll" || length == "q") return FormatOne(conversion, va_arg(*pArgs, long long));
    if (length == "z") return FormatOne(conversion, va_arg(*pArgs, ssize_t));
    if (length == "j") return FormatOne(conversion, va_arg(*pArgs, intmax_t));
    if (length == "t") return FormatOne(conversion, va_arg(*pArgs, ptrdiff_t));
    return FormatOne(conversion, va_arg(*pArgs, int));  // "hh" and "h" come promoted
}

std::string FormatUnsigned(const std::string& conversion, const std::string& length,
                           va_list* pArgs) {
    if (length == "l") return FormatOne(conversion, va_arg(*pArgs, unsigned long));
    if (length == "ll" || length == "q")
        return FormatOne(conversion, va_arg(*pArgs, unsigned long long));
    if (length == "z") return FormatOne(conversion, va_arg(*pArgs, size_t));
    if (length == "j") return FormatOne(conversion, va_arg(*pArgs, uintmax_t));
    if (length == "t") return FormatOne(conversion, va_arg(*pArgs, ptrdiff_t));
    return FormatOne(conversion, va_arg(*pArgs, unsigned int));
}

// The message with its arguments, the way write_log shows it when it sizes
// its numbers right, every '%' doubled for PAPPL to copy back as one.
std::string FormatForPappl(const char* pszMessage, va_list* pArgs) {
    std::string text;
    for (const char* p = pszMessage; *p;) {
        if (*p != '%') {
            text += *p++;
            continue;
        }
        if (p[1] == '%') {
            text += '%';
            p += 2;
            continue;
        }
        // The conversion: flags, width, precision (a '*' takes an int
        // argument), length, type.
        std::string conversion(1, *p++);
        while (*p && std::string("-+ #0'").find(*p) != std::string::npos) conversion += *p++;
        for (int part = 0; part < 2; ++part) {
            if (part == 1) {
                if (*p != '.') break;
                conversion += *p++;
            }
            if (*p == '*') {
                conversion += std::to_string(va_arg(*pArgs, int));
                ++p;
            }
            while (*p >= '0' && *p <= '9') conversion += *p++;
        }
        std::string length;
        while (*p && std::string("hlLqzjt").find(*p) != std::string::npos) length += *p++;
        if (!*p) break;
        const char type = *p++;
        const std::string full = conversion + length + type;
        switch (type) {
        case 'd':
        case 'i':
            text += FormatSigned(full, length, pArgs);
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            text += FormatUnsigned(full, length, pArgs);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            text += length == "L" ? FormatOne(full, va_arg(*pArgs, long double))
                                  : FormatOne(full, va_arg(*pArgs, double));
            break;
        case 'p':
            text += FormatOne(full, va_arg(*pArgs, void*));
            break;
        case 'c': {
            std::string value(1, static_cast<char>(va_arg(*pArgs, int)));
            AppendEscaped(text, value);
            break;
        }
        case 's': {
            const char* pszValue = va_arg(*pArgs, const char*);
            AppendEscaped(text, FormatOne(conversion + 's', pszValue ? pszValue : "(null)"));
            break;
        }
        default:
            // As write_log does with a conversion it does not know.
            text += full;
            break;
        }
    }
    std::string doubled;
    for (const char c : text) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    return doubled;
}

// Formats the message here and hands it to PAPPL's function of that name.
template <typename Subject>
void LogThroughPappl(const char* pszName, Subject* subject, pappl_loglevel_t level,
                     const char* pszMessage, va_list* pArgs) {
    using LogFn = void (*)(Subject*, pappl_loglevel_t, const char*, ...);
    const LogFn original = Original<LogFn>(pszName);
    if (!original || !pszMessage) return;
    original(subject, level, FormatForPappl(pszMessage, pArgs).c_str());
}

}  // namespace

extern "C" void papplLog(pappl_system_t* system, pappl_loglevel_t level, const char* message, ...) {
    va_list args;
    va_start(args, message);
    LogThroughPappl("papplLog", system, level, message, &args);
    va_end(args);
}

extern "C" void papplLogJob(pappl_job_t* job, pappl_loglevel_t level, const char* message, ...) {
    va_list args;
    va_start(args, message);
    LogThroughPappl("papplLogJob", job, level, message, &args);
    va_end(args);
}

extern "C" void papplLogPrinter(pappl_printer_t* printer, pappl_loglevel_t level,
                                const char* message, ...) {
    va_list args;
    va_start(args, message);
    LogThroughPappl("papplLogPrinter", printer, level, message, &args);
    va_end(args);
}

extern "C" void papplLogClient(pappl_client_t* client, pappl_loglevel_t level, const char* message,
                               ...) {
    va_list args;
    va_start(args, message);
    LogThroughPappl("papplLogClient", client, level, message, &args);
    va_end(args);
}
