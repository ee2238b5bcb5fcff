// The PJL job that puts a message on the printer's panel: the answer to
// IPP's Identify-Printer with the action "display".
#ifndef QD_IDENTIFY_PJL_H
#define QD_IDENTIFY_PJL_H

#include <cstddef>
#include <string>

// PJL keeps a panel message short; longer ones are cut at a character.
constexpr size_t kPanelMessageMax = 80;

// UEL, "@PJL RDYMSG DISPLAY = "<message>"", UEL. The message is cleaned as
// every PJL value is (no control bytes, no double quotes) and cut to
// kPanelMessageMax bytes without splitting a UTF-8 character.
std::string PanelMessagePjl(const std::string& message);

#endif
