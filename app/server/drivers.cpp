// Fills PAPPL's driver data from the printer's own files.

#include "drivers.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dnssd_watch.h"
#include "driver/app_printers.h"
#include "driver/identify_pjl.h"
#include "driver/ipp_choices.h"
#include "fences/pappl_printer_record.h"
#include "jobs/raster_job.h"

namespace {

// Turns one printer's files into the driver data PAPPL asks for, and handles what PAPPL later
// hands back for that printer. QdDriverCallback looks the printer up by driver name, fills colour,
// sides, quality and resolution itself, then leaves papers, trays and types to FillMedia and the
// printer's own settings to FillVendor. Defaults come from the rc file's current values and fall
// back to something offered when the rc value has no match. QdPrinterCreated reads that driver
// data back to choose the toners, so it depends on the colour modes set there. RefuseRawJob and
// Identify run later, through pointers stored in the driver data.
constexpr int kDpi = 600;
// The printer files give no speed; IPP clients want one.
constexpr int kPagesPerMinute = 20;

// Zero for an unknown word adds nothing when ORed into the supported sides, and as an rc value it
// fails the test against them, so the default falls back to one-sided.
pappl_sides_t SidesBit(const std::string& word) {
    if (word == "one-sided") return PAPPL_SIDES_ONE_SIDED;
    if (word == "two-sided-long-edge") return PAPPL_SIDES_TWO_SIDED_LONG_EDGE;
    if (word == "two-sided-short-edge") return PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    return 0;
}

// Works like SidesBit: an unknown or empty word gives 0, which the callers treat as no mode at
// all.
pappl_color_mode_t ColorBit(const std::string& word) {
    if (word == "color") return PAPPL_COLOR_MODE_COLOR;
    if (word == "monochrome") return PAPPL_COLOR_MODE_MONOCHROME;
    return 0;
}

// The words live as long as the process; PAPPL keeps the pointers, and a
// set's strings never move.
const char* Keep(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> kept;
    std::lock_guard<std::mutex> lock(mutex);
    // For a word already kept, insert returns the existing element, so equal words share one
    // pointer and the set grows only with distinct words.
    return kept.insert(text).first->c_str();
}

void FillMedia(const AppPrinter& printer, pappl_pr_driver_data_t* data) {
    const PrinterCaps& caps = printer.caps;
    // PAPPL counts margins and paper sizes in hundredths of a millimetre (A4 is 21000 by 29700).
    // Nothing is converted here, so the printer's data must already use that unit.
    data->left_right = caps.marginLeftRight;
    data->bottom_top = caps.marginBottomTop;
    data->num_media = 0;
    for (const PaperName& paper : printer.papers) {
        // PAPPL's arrays have a fixed size, so entries past the limit are dropped in list order.
        // The same holds for sources, types and vendor settings.
        if (data->num_media >= PAPPL_MAX_MEDIA) break;
        data->media[data->num_media++] = Keep(paper.pwgName);
    }

    const std::vector<std::string> sources = AvailableIppWords(caps, kInputSlot);
    data->num_source = 0;
    for (const std::string& source : sources) {
        // PAPPL offers "auto" itself.
        if (source == "auto") continue;
        if (data->num_source >= PAPPL_MAX_SOURCE) break;
        data->source[data->num_source++] = Keep(source);
    }
    const std::vector<std::string> types = AvailableIppWords(caps, kMediaType);
    data->num_type = 0;
    for (const std::string& type : types) {
        if (data->num_type >= PAPPL_MAX_TYPE) break;
        data->type[data->num_type++] = Keep(type);
    }

    // The default paper, tray and type are the rc file's, when offered.
    const std::string rcPaper = CurrentRcValue(caps, kPageSize);
    // front() needs at least one paper. The first one stays the default unless a paper's rc value
    // matches; as the loop does not stop at a match, the last of several wins.
    const PaperName* pDefault = &printer.papers.front();
    for (const PaperName& paper : printer.papers)
        if (paper.rcValue == rcPaper) pDefault = &paper;
    pappl_media_col_t media;
    // Clears the fields that are not set below, since the whole structure is copied into
    // media_default and media_ready.
    memset(&media, 0, sizeof media);
    media.size_width = pDefault->width;
    media.size_length = pDefault->length;
    media.left_margin = media.right_margin = data->left_right;
    media.bottom_margin = media.top_margin = data->bottom_top;
    snprintf(media.size_name, sizeof media.size_name, "%s", pDefault->pwgName.c_str());
    const std::string source = IppWordForRc(kInputSlot, CurrentRcValue(caps, kInputSlot));
    const std::string type = IppWordForRc(kMediaType, CurrentRcValue(caps, kMediaType));
    // An rc value without an IPP word gives way to the first source listed above, or to an empty
    // string when there is none. This needs data->source filled already; the type below works the
    // same way.
    snprintf(media.source, sizeof media.source, "%s",
             !source.empty()    ? source.c_str()
             : data->num_source ? data->source[0]
                                : "");
    snprintf(media.type, sizeof media.type, "%s",
             !type.empty()    ? type.c_str()
             : data->num_type ? data->type[0]
                              : "");
    data->media_default = media;
    // Each tray is reported as loaded with the default paper and type, and only the source
    // differs. With "auto", "tray-1" and "manual" available, num_source is 2, and entries 0 and 1
    // name "tray-1" and "manual".
    for (int i = 0; i < data->num_source; ++i) {
        data->media_ready[i] = media;
        snprintf(data->media_ready[i].source, sizeof media.source, "%s", data->source[i]);
    }
}

// Describes each vendor setting to clients as a pair of printer attributes, NAME-supported and
// NAME-default, whose value type follows the setting's kind.
void FillVendor(const AppPrinter& printer, pappl_pr_driver_data_t* data, ipp_t* attrs) {
    const PrinterCaps& caps = printer.caps;
    data->num_vendor = 0;
    for (const VendorSetting& setting : printer.vendor) {
        if (data->num_vendor >= PAPPL_MAX_VENDOR) break;
        // Only the pointer is stored, so ippName must stay valid as long as PAPPL uses the driver
        // data.
        data->vendor[data->num_vendor++] = setting.ippName;
        const std::string supported = std::string(setting.ippName) + "-supported";
        const std::string byDefault = std::string(setting.ippName) + "-default";
        const ParamState& state = caps.params[static_cast<size_t>(setting.param)];
        switch (setting.kind) {
        case VendorKind::Boolean:
            ippAddBoolean(attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
            // Just the exact rc value "ON" gives true; anything else, an empty value included,
            // gives false.
            ippAddBoolean(attrs, IPP_TAG_PRINTER, byDefault.c_str(),
                          CurrentRcValue(caps, setting.param) == "ON");
            break;
        case VendorKind::Keyword: {
            const std::vector<std::string> words = AvailableIppWords(caps, setting.param);
            std::vector<const char*> values;
            for (const std::string& word : words) values.push_back(Keep(word));
            ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                          static_cast<int>(values.size()), nullptr, values.data());
            std::string current = IppWordForRc(setting.param, CurrentRcValue(caps, setting.param));
            // The default has to be one of the supported words, so an rc value without a word
            // takes the first. The list must not be empty here.
            if (current.empty()) current = words.front();
            ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, byDefault.c_str(), nullptr,
                         current.c_str());
            break;
        }
        case VendorKind::Range: {
            ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), state.min, state.max);
            int value = state.value;
            // Keeps the default inside the advertised range: a value outside it becomes 0 when the
            // range includes 0, else the minimum. With -6 to 6, a value of 9 becomes 0; with 1 to
            // 5, a value of 0 becomes 1.
            if (value < state.min || value > state.max)
                value = state.min <= 0 && state.max >= 0 ? 0 : state.min;
            ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, byDefault.c_str(), value);
            break;
        }
        }
    }
}

// PAPPL calls this for a document already in the driver's own format, which QdDriverCallback sets
// to application/octet-stream. Nothing is written to the device; the job gets a
// document-format-error reason, and false reports the failure.
bool RefuseRawJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unsupported document format '%s'.",
                papplJobGetFormat(job));
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
}

// Identify-Printer: the message goes to the printer's panel in a PJL job of
// its own. A printer that is printing is left alone: the device is the
// job's.
void Identify(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* pszMessage) {
    // Display is the one action the driver data offers, so a request without it does nothing.
    if (!(actions & PAPPL_IDENTIFY_ACTIONS_DISPLAY)) return;
    // A null or empty message shows the printer's name instead, so the panel gets some text either
    // way.
    const std::string message =
        pszMessage && *pszMessage ? pszMessage : papplPrinterGetName(printer);
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (!device) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN,
                        "Identify: the device is busy or cannot be opened; nothing shown.");
        return;
    }
    const std::string pjl = PanelMessagePjl(message);
    const bool written = papplDeviceWrite(device, pjl.data(), pjl.size()) >= 0;
    // PAPPL may hold a small write in its buffer; the flush sends it on before the device is
    // closed.
    papplDeviceFlush(device);
    if (!written)
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Identify: cannot write to the device.");
    else
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: \"%s\" sent to the panel.",
                        message.c_str());
    // Must follow every successful open, the failed write included: while the device stays open
    // here, no job can open it.
    papplPrinterCloseDevice(printer);
}

}  // namespace

void QdPrinterCreated(pappl_printer_t* printer, void* cbData) {
    (void)cbData;
    pappl_system_t* system = papplPrinterGetSystem(printer);
    // A printer created before the main loop runs skips this step. Otherwise its id is mended
    // first and its service registered after that.
    if (papplSystemIsRunning(system)) {
        // Made while the server runs (Create-Printer, the web page): PAPPL
        // advertises printers only when the server starts or a DNS-SD name
        // is set, and PAPPL 1.3.1 gives them printer-id 0.
        MendPrinterId(printer);
        AdvertisePrinter(printer);
    }
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // The toners a job uses; the printer reports no levels over PJL.
    struct Toner {
        pappl_supply_color_t color;
        const char* pszDescription;
    };
    static const Toner kColorToners[] = {{PAPPL_SUPPLY_COLOR_CYAN, "Cyan Toner"},
                                         {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Toner"},
                                         {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Toner"},
                                         {PAPPL_SUPPLY_COLOR_BLACK, "Black Toner"}};
    // Relies on color_supported as QdDriverCallback filled it.
    const bool color = (data.color_supported & PAPPL_COLOR_MODE_COLOR) != 0;
    // Black must stay last in the table: a mono printer starts at index 3 and gets one supply, a
    // colour printer starts at 0 and gets four. The supplies array has room for just these four.
    const Toner* pFirst = color ? kColorToners : kColorToners + 3;
    const Toner* pLast = kColorToners + 4;
    pappl_supply_t supplies[4];
    int count = 0;
    for (const Toner* pToner = pFirst; pToner != pLast; ++pToner, ++count) {
        pappl_supply_t& supply = supplies[count];
        memset(&supply, 0, sizeof supply);
        supply.color = pToner->color;
        snprintf(supply.description, sizeof supply.description, "%s", pToner->pszDescription);
        supply.is_consumed = true;
        // PAPPL takes -1 as an unknown level, where 0 would show the toner as empty.
        supply.level = -1;
        supply.type = PAPPL_SUPPLY_TYPE_TONER;
    }
    papplPrinterSetSupplies(printer, count, supplies);
}

bool QdDriverCallback(pappl_system_t* system, const char* pszDriverName, const char* pszDeviceUri,
                      const char* pszDeviceId, pappl_pr_driver_data_t* data, ipp_t** attrs,
                      void* cbData) {
    (void)pszDeviceUri;
    (void)pszDeviceId;
    (void)cbData;
    const AppPrinter* pPrinter = pszDriverName ? FindAppPrinter(pszDriverName) : nullptr;
    // Fails before anything is written, so data and attrs stay as the caller passed them.
    if (!pPrinter) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No printer files for driver '%s'.",
                 pszDriverName ? pszDriverName : "(null)");
        return false;
    }
    const AppPrinter& printer = *pPrinter;
    const PrinterCaps& caps = printer.caps;

    // The cast only fits PAPPL's untyped pointer. Code that reads extension must treat the
    // AppPrinter as read-only, and the printer must outlive the driver data.
    data->extension = const_cast<AppPrinter*>(pPrinter);
    SetRasterCallbacks(data);
    // No raw format: a document PAPPL cannot type fails instead of reaching
    // the printer unconverted.
    data->format = "application/octet-stream";
    data->printfile_cb = RefuseRawJob;
    snprintf(data->make_and_model, sizeof data->make_and_model, "%s", printer.description.c_str());
    data->ppm = kPagesPerMinute;

    data->kind = PAPPL_KIND_DOCUMENT;
    for (const std::string& type : AvailableIppWords(caps, kMediaType)) {
        // Compares the first 8 characters, so "envelope" and any longer word starting with it
        // count.
        if (type.compare(0, 8, "envelope") == 0) data->kind |= PAPPL_KIND_ENVELOPE;
        if (type == "labels") data->kind |= PAPPL_KIND_LABEL;
        if (type == "cardstock") data->kind |= PAPPL_KIND_POSTCARD;
    }

    // Colour and grey come in as 8-bit sRGB and sGray lines; pwgfilter makes
    // the grey page of a mono job itself, so PAPPL converts nothing.
    data->color_supported = 0;
    for (const std::string& mode : AvailableIppWords(caps, kQDMonoColor))
        data->color_supported |= ColorBit(mode);
    // When no available word names a known mode, the printer is taken as a colour one, so that at
    // least one mode is offered.
    if (!data->color_supported) data->color_supported = PAPPL_COLOR_MODE_COLOR;
    const pappl_color_mode_t rcColor =
        ColorBit(IppWordForRc(kQDMonoColor, CurrentRcValue(caps, kQDMonoColor)));
    const pappl_color_mode_t fallbackColor = (data->color_supported & PAPPL_COLOR_MODE_COLOR)
                                                 ? PAPPL_COLOR_MODE_COLOR
                                                 : PAPPL_COLOR_MODE_MONOCHROME;
    // The rc mode counts only when supported. For a mono printer whose rc file says colour, the
    // two bits share nothing, and the default becomes monochrome.
    data->color_default = (rcColor & data->color_supported) ? rcColor : fallbackColor;
    if (data->color_supported & PAPPL_COLOR_MODE_COLOR) data->ppm_color = kPagesPerMinute;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;

    // pwgfilter turns the back sides itself: clients send them unturned.
    data->sides_supported = 0;
    for (const std::string& sides : AvailableIppWords(caps, kQDDuplex))
        data->sides_supported |= SidesBit(sides);
    // One-sided is added whatever the files say, so the comparison below gives no duplex exactly
    // when no two-sided word was found.
    data->sides_supported |= PAPPL_SIDES_ONE_SIDED;
    data->duplex =
        data->sides_supported != PAPPL_SIDES_ONE_SIDED ? PAPPL_DUPLEX_NORMAL : PAPPL_DUPLEX_NONE;
    const pappl_sides_t rcSides =
        SidesBit(IppWordForRc(kQDDuplex, CurrentRcValue(caps, kQDDuplex)));
    data->sides_default = (rcSides & data->sides_supported)
                              ? rcSides
                              : static_cast<pappl_sides_t>(PAPPL_SIDES_ONE_SIDED);

    // The panel shows a message in a PJL job.
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_cb = Identify;

    // Documents without an orientation print upright.
    data->orient_default = IPP_ORIENT_PORTRAIT;

    // print-quality reaches jobs as the resolution mode (Fine is high).
    data->quality_default =
        CurrentRcValue(caps, kQDResolution) == "Fine" ? IPP_QUALITY_HIGH : IPP_QUALITY_NORMAL;

    // One resolution is offered, so only index 0 of both arrays is filled, and the defaults must
    // equal it.
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = kDpi;
    data->x_default = data->y_default = kDpi;

    FillMedia(printer, data);

    *attrs = ippNew();
    // Job responses carry no preferred-attributes.
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    // pwgfilter's colour matching chooses how colours are rendered.
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
                 nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    FillVendor(printer, data, *attrs);
    return true;
}
