// Page marks in Ghostscript's message stream.

#include "page_marks.h"

// Printable, in the bracket style of Ghostscript's own notes, and unlike any
// of them.
const char kPageMark[] = "%%[qdpwg-page]%%\n";

std::string PageMarkPrologue() {
    // A document's own EndPage procedure is wrapped so the page is still
    // marked; QDpwgPages/marked tells apart one that called ours (chaining
    // to the procedure it found) from one that did not, so each printed
    // page gives one mark either way.
    const std::string markText(kPageMark, sizeof kPageMark - 2);  // without its line end
    return "userdict /QDpwgPages 2 dict put\n"
           "QDpwgPages /mark { //QDpwgPages /marked true put (" +
           markText +
           "\\n) print flush } bind put\n"
           "<< /EndPage { exch pop 2 ne dup //QDpwgPages /mark get if } bind >> setpagedevice\n"
           "userdict /setpagedevice {\n"
           "  dup /EndPage known {\n"
           "    dup length dict copy dup /EndPage get\n"
           "    [ //QDpwgPages /marked false /put cvx 6 -1 roll /exec cvx /dup cvx\n"
           "      { //QDpwgPages /marked get not { //QDpwgPages /mark get exec } if } /if cvx ] cvx\n"
           "    1 index exch /EndPage exch put\n"
           "  } if //setpagedevice\n"
           "} bind put\n";
}

uint32_t PageMarkReader::Feed(const char* pData, size_t size, std::string* pText) {
    const size_t markSize = sizeof kPageMark - 1;
    m_held.append(pData, size);
    uint32_t marks = 0;
    size_t from = 0;
    for (;;) {
        const size_t at = m_held.find(kPageMark, from, markSize);
        if (at == std::string::npos) break;
        pText->append(m_held, from, at - from);
        ++marks;
        from = at + markSize;
    }
    // Hold back the longest tail that begins a mark.
    size_t keep = m_held.size() - from < markSize ? m_held.size() - from : markSize - 1;
    while (keep > 0 && m_held.compare(m_held.size() - keep, keep, kPageMark, keep) != 0) --keep;
    pText->append(m_held, from, m_held.size() - keep - from);
    m_held.erase(0, m_held.size() - keep);
    return marks;
}

void PageMarkReader::Finish(std::string* pText) {
    pText->append(m_held);
    m_held.clear();
}
