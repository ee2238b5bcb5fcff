// The words by which IPP clients see the printer's settings: standard
// attributes (media, media-type, media-source, sides, print-color-mode)
// and the vendor attributes for the rest, each tied to its parameter row.
#ifndef QD_IPP_CHOICES_H
#define QD_IPP_CHOICES_H

#include <cups/ipp.h>

#include <string>
#include <vector>

#include "printer_caps.h"

struct WordPair {
    const char* rc;   // the word of the rc file and rcsetup
    const char* ipp;  // the IPP keyword (or "true"/"false")
};

enum class VendorKind { Boolean, Keyword, Range };

struct VendorSetting {
    const char* ippName;  // such as "toner-save"
    int param;            // its parameter row
    VendorKind kind;
    const char* label;  // its English name on the web page
};

// Every vendor attribute the application knows, in table order.
const std::vector<VendorSetting>& VendorSettings();

// The vendor attributes this printer offers: a list setting with at least
// two items available, a numeric one whose range is more than one value.
std::vector<VendorSetting> OfferedVendorSettings(const PrinterCaps& caps);

// Whether a vendor default's value, as PAPPL hands it over from
// Set-Printer-Attributes or the web form (a decimal integer, "true",
// "false", "on", "off", a keyword), is one of the values of its
// xxx-supported attribute (rangeOfInteger, integer, boolean or keyword).
bool VendorValueSupported(ipp_attribute_t* pSupported, const char* pszValue);

// The IPP word for an rc word of a list parameter, and back. Empty when the
// parameter or the word has none.
std::string IppWordForRc(int param, const std::string& rc);
std::string RcWordForIpp(int param, const std::string& ipp);

// The IPP words of the parameter's available items, in table order; items
// without an IPP word are left out.
std::vector<std::string> AvailableIppWords(const PrinterCaps& caps, int param);

// Each available paper with its PWG media name: the standard name of its
// size where there is one (and no other paper of the printer has it),
// otherwise "custom_<rc value>_<label>" in lower case.
struct PaperName {
    std::string rcValue;
    std::string pwgName;
    int32_t width = 0;  // hundredths of mm
    int32_t length = 0;
};
std::vector<PaperName> PaperNames(const PrinterCaps& caps);

// The rc word of the paper with this PWG name, or "" for none.
std::string PaperRcForPwg(const std::vector<PaperName>& papers, const std::string& pwgName);

// English names for the web interface and IPP clients, in the .strings
// form PAPPL reads: the vendor attributes, and every offered keyword by
// its display name in the parameter table.
std::string EnglishStrings(const std::vector<const PrinterCaps*>& printers);

#endif
