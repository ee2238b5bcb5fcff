// What one printer can do, read from its own files under the data root: the
// function list (items and ranges), the rc file (its current settings), the
// paper sizes and printable areas. The Printer Application builds its
// driver from this; nothing here knows about IPP.
#ifndef QD_PRINTER_CAPS_H
#define QD_PRINTER_CAPS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qdfiletool.h"

// One parameter row as the function list and the rc file left it.
struct ParamState {
    std::string option;  // rcsetup's option, such as "-md"; "" for none
    int16_t itemCount = 0;
    std::vector<std::string> rcValues;        // the items' rc words, in table order
    std::vector<std::string> dispNames;       // the items' display names
    std::array<bool, kMaxItems> available{};  // the function list offers the item
    int16_t min = 0;                          // numeric range from the function list
    int16_t max = 0;
    int16_t index = -1;  // the rc file's current item, -1 for none
    int16_t value = 0;   // the rc file's numeric value
};

// One paper of the printer, in hundredths of millimetres.
struct PaperCaps {
    std::string rcValue;  // the word of the rc file and rcsetup, such as "A4"
    std::string label;    // what follows the colon in the paper files, such as "210x297mm"
    int32_t width = 0;
    int32_t length = 0;
};

struct PrinterCaps {
    std::string name;
    std::string infDir;  // <root>/<name>/inf
    std::array<ParamState, kParamCount> params;
    // Available papers that the paper files describe, in table order.
    std::vector<PaperCaps> papers;
    // The widest margins any paper's printable area leaves, in hundredths
    // of millimetres, so no page puts marks where the printer cannot.
    int32_t marginLeftRight = 0;
    int32_t marginBottomTop = 0;
};

// Printers under the data root: each directory <name> with
// <name>/inf/qd<name>func, sorted by name. Names that do not fit the
// settings library (31 characters) or hold characters other than letters,
// digits, "-" and "_" are left out.
std::vector<std::string> FindPrinters(const std::string& root);

// Reads the printer's function list, rc file, ImagingArea and
// PaperDimension. Returns 0, or 1 with the reason in *pWhy. Uses the
// settings library's one table, so call it before any thread starts.
int LoadPrinterCaps(const std::string& root, const std::string& printer, PrinterCaps* pCaps,
                    std::string* pWhy);

// A paper's size from its label: "<w>x<h>mm" or "<w>x<h>in" with decimal
// numbers. Returns false for any other text.
bool ParsePaperLabel(const std::string& label, int32_t* pWidth, int32_t* pLength);

// Points (1/72 inch) to hundredths of millimetres, rounded up so a margin
// never shrinks.
int32_t PointsToHundredthsMm(int32_t points);

// The rc word of the parameter's current item, or "" when it has none.
std::string CurrentRcValue(const PrinterCaps& caps, int param);

#endif
