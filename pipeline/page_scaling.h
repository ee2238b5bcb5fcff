// How Ghostscript places a document's pages on the paper when a host asks
// for more than fitting them (print-scaling fill, none, auto, auto-fit).
//
// Ghostscript 10.0 offers only fitting (-dPDFFitPage, -dPSFitPage). For the
// other placements it is run without them on the fixed paper, and a
// BeginPage procedure scales and centres each page from the size the page
// asks for: a PostScript document's setpagedevice request (recorded before
// -dFIXEDMEDIA discards it), or, for a PDF, the page's CropBox or MediaBox
// turned by its Rotate, read by a page loop of our own over Ghostscript's
// PDF procedures (runpdfbegin, pdfgetpage, pdfshowpage). Pages are never
// turned to suit the paper.
#ifndef QD_PAGE_SCALING_H
#define QD_PAGE_SCALING_H

#include <cstdint>
#include <string>

namespace qdpipeline {

// The placements ScalingPrologue knows: fill (cover the paper, cropped),
// none (actual size), auto and auto-fit (fitted when larger than the
// paper, else actual size), each centred. Empty and "fit" are the fitted
// default, which needs none of this.
bool IsScalingMode(const std::string& mode);

// PostScript run before the document, after the page marks' prologue.
std::string ScalingPrologue(const std::string& mode);

// The PostScript that prints pages first to last (0: to the end) of the
// PDF at path, in place of giving Ghostscript the file.
std::string PdfPagesProgram(const std::string& path, uint32_t firstPage, uint32_t lastPage);

// Whether the file is a PDF: "%PDF-" within its first kilobyte, where
// Ghostscript looks for it, and no PostScript header ("%!") first.
bool IsPdfFile(const std::string& path);

}  // namespace qdpipeline

#endif
