// Page placement for print-scaling other than fit (see page_scaling.h).

#include "page_scaling.h"

#include <fcntl.h>
#include <unistd.h>

#include "qd_resources.h"

namespace qdpipeline {

namespace {

// Ghostscript finds a PDF's header within its first kilobyte.
constexpr size_t kPdfHeaderWindow = 1024;

// A PostScript string literal of any bytes.
std::string PsString(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        // An unescaped parenthesis or backslash could end or change the literal: a(1).pdf becomes
        // (a\(1\).pdf).
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

}  // namespace

bool IsScalingMode(const std::string& mode) {
    return mode == "fill" || mode == "none" || mode == "auto" || mode == "auto-fit";
}

// Mode is pasted into the program as a PostScript name, so it must be one that IsScalingMode
// accepts. Fill takes the larger of the two paper-to-page ratios, none takes 1, and both auto
// modes take 1 when the page fits and the smaller ratio otherwise. A 612 by 792 page on 595 by 842
// paper has ratios 0.972 and 1.063: auto shrinks it by 0.972 and moves it up 36, while fill
// enlarges it by 1.063 and lets about 28 hang over on the left and right. Until a page size is
// recorded in QDpage, nothing is placed.
std::string ScalingPrologue(const std::string& mode) {
    // QDpage holds the size the page asks for; BeginPage (after every
    // setpagedevice and showpage) maps it onto the paper, centred.
    return "userdict /QDscaleMode /" + mode +
           " put\n"
           "userdict /QDplace {\n"
           "  10 dict begin\n"
           "  currentpagedevice /PageSize get aload pop /mh exch def /mw exch def\n"
           "  /ph exch def /pw exch def /sx mw pw div def /sy mh ph div def\n"
           "  /fit sx sy 2 copy gt { exch } if pop def\n"
           "  /s QDscaleMode /fill eq { sx sy 2 copy lt { exch } if pop }\n"
           "     { QDscaleMode /none eq pw mw le ph mh le and or { 1 } { fit } ifelse } ifelse def\n"
           "  s mw pw s mul sub 2 div mh ph s mul sub 2 div end translate dup scale\n"
           "} bind put\n"
           "userdict /QDbeginPage { pop userdict /QDpage known { QDpage aload pop QDplace } if }"
           " bind put\n"
           "<< /BeginPage /QDbeginPage load >> setpagedevice\n"
           // A document's own BeginPage runs after ours, on the placed page.
           "userdict /QDsetpagedevice /setpagedevice load put\n"
           "userdict /setpagedevice {\n"
           "  dup /PageSize known { dup /PageSize get dup length 2 eq\n"
           "    { userdict /QDpage 3 -1 roll put } { pop } ifelse } if\n"
           "  dup /BeginPage known {\n"
           "    dup length dict copy dup /BeginPage get\n"
           "    [ /dup cvx userdict /QDbeginPage get /exec cvx 5 -1 roll /exec cvx ] cvx\n"
           "    1 index exch /BeginPage exch put\n"
           "  } if userdict /QDsetpagedevice get exec\n"
           "} bind put\n";
}

// Stores each page's size in QDpage itself before showing the page, which is where the BeginPage
// procedure of ScalingPrologue looks for it. The size is the crop box, or else the media box, with
// its sides swapped for an odd quarter turn: 612 by 792 with Rotate 90 counts as 792 by 612.
std::string PdfPagesProgram(const std::string& path, uint32_t firstPage, uint32_t lastPage) {
    const std::string last = std::to_string(lastPage);
    // Lowers the loop's upper end but never raises it: in a document of 5 pages, a lastPage of 3
    // stops at 3, while 9 or 0 stops at 5.
    const std::string upTo = lastPage > 0 ? " dup " + last + " gt { pop " + last + " } if" : "";
    return "/QDpdfBox {\n"
           "  dup /CropBox known { dup /CropBox get } { dup /MediaBox get } ifelse\n"
           "  aload pop 3 -1 roll sub abs 3 1 roll exch sub abs exch\n"
           "  2 index /Rotate known { 2 index /Rotate get 90 idiv 2 mod 0 ne { exch } if } if\n"
           "  2 array astore exch pop\n"
           "} bind def\n" +
           PsString(path) + " (r) file runpdfbegin\n" + std::to_string(firstPage) +
           " 1 pdfpagecount" + upTo +
           " {\n"
           "  pdfgetpage dup QDpdfBox userdict /QDpage 3 -1 roll put pdfshowpage\n"
           "} for\n"
           "runpdfend\n";
}

bool IsPdfFile(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char head[kPdfHeaderWindow];
    size_t got = 0;
    // A read may return less than asked, so it goes on until the window is full, the file ends or
    // a read fails; what was read by then is judged.
    while (got < sizeof head) {
        const ssize_t n = read(fd.get(), head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const std::string text(head, got);
    // PostScript may name PDF in its comments.
    const size_t start = !text.empty() && text[0] == '\x04' ? 1 : 0;
    // Must come before the search below, which takes a PDF header anywhere in the window and would
    // also find one named in a PostScript comment.
    if (text.compare(start, 2, "%!") == 0) return false;
    return text.find("%PDF-") != std::string::npos;
}

}  // namespace qdpipeline
