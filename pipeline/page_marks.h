// Page progress from Ghostscript's message stream. Ghostscript is given a
// short PostScript prologue (PageMarkPrologue) that makes its EndPage
// procedure print a mark line to standard error whenever a page goes to
// the device; the job reads that stream, counts the marks and passes
// every other byte on unchanged. EndPage runs before the page's pixels are
// written, so page N has been wholly written when mark N + 1 comes, and the
// last page when Ghostscript ends well. A document that prints the mark
// itself can only make the count larger.
#ifndef QD_PAGE_MARKS_H
#define QD_PAGE_MARKS_H

#include <cstddef>
#include <cstdint>
#include <string>

// The mark line, as Ghostscript prints it.
extern const char kPageMark[];

// PostScript run before the document (gs -c): installs the EndPage
// procedure that prints the mark, and keeps it working when the document
// installs its own (which then runs first and decides whether the page
// is printed).
std::string PageMarkPrologue();

// Splits the message stream into marks and the text around them, however
// it is cut into reads: a mark may come in pieces, and may follow text
// that has no line end yet.
class PageMarkReader {
public:
    // Takes the next bytes; appends what is not part of a mark to *pText
    // and returns the number of marks completed. Bytes that may still turn
    // out to begin a mark are held back.
    uint32_t Feed(const char* pData, size_t size, std::string* pText);
    // The end of the stream: appends the bytes held back.
    void Finish(std::string* pText);

private:
    std::string m_held;
};

#endif
