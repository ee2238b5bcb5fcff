// The panel message job.

#include "identify_pjl.h"

#include "pjl_text.h"

std::string PanelMessagePjl(const std::string& message) {
    std::string text = SanitizePjlValue(message.c_str(), true);
    if (text.size() > kPanelMessageMax) {
        size_t end = kPanelMessageMax;
        // Back off over UTF-8 continuation bytes to a character's start.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
        text.erase(end);
    }
    return std::string(kPjlUel) + "@PJL RDYMSG DISPLAY = \"" + text + "\"\r\n" + kPjlUel;
}
