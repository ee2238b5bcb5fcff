// "Add Printer" page of the web interface.

#include "add_printer_page.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/app_printers.h"
#include "qd_resources.h"

namespace {

// Serves the form that adds a printer and handles its submission. A POST goes through
// CreateFromForm, which checks the form, has DeviceUriFromForm work out the device, and creates
// the printer; success ends in a redirect. On failure a status text is set and AddPrinterPage
// draws the form again with that text and the earlier name, device and driver choices. While the
// page is being written, papplDeviceList calls ListDevice to add one option per device found, with
// DNS-SD left out when DnsSdDaemonRuns gets no connection.
constexpr const char* kAvahiSocket = "/run/avahi-daemon/socket";

struct DeviceListing {
    pappl_client_t* client;
    // The device_uri value posted last time, in the same form as the option values, or empty on a
    // first visit.
    std::string selected;
};

// Writes one option whose value is "<uri>|<device id>", the form DeviceUriFromForm takes apart
// again; a device without an ID ends in a bare "|". Returning false tells papplDeviceList to go on
// to the next device.
bool ListDevice(const char* pszInfo, const char* pszUri, const char* pszId, void* data) {
    DeviceListing* pListing = static_cast<DeviceListing*>(data);
    const std::string value = std::string(pszUri) + "|" + (pszId ? pszId : "");
    papplClientHTMLPrintf(pListing->client, "<option value=\"%s\"%s>%s</option>", value.c_str(),
                          pListing->selected == value ? " selected" : "", pszInfo);
    return false;
}

// A field that is absent and one left empty both come back as "".
std::string FormValue(int count, cups_option_t* form, const char* pszName) {
    const char* pszValue = cupsGetOption(pszName, count, form);
    return pszValue ? pszValue : "";
}

// Builds the device URI from the form; returns "" with *pStatus set when it
// cannot.
std::string DeviceUriFromForm(int count, cups_option_t* form, std::string* pDeviceId,
                              const char** pStatus) {
    std::string uri = FormValue(count, form, "device_uri");
    // "socket" and "other" are the two fixed entries of the device list and take their data from
    // text fields; other values are ones ListDevice wrote.
    if (uri == "socket") {
        std::string host = FormValue(count, form, "hostname");
        while (!host.empty() && host.back() == ' ') host.pop_back();
        while (!host.empty() && host.front() == ' ') host.erase(0, 1);
        int port = 9100;
        const size_t colon = host.rfind(':');
        // Only a single colon splits off a port: "printer:9101" becomes host "printer" and port
        // 9101, while an address with several colons, such as "fe80::1", stays whole and keeps
        // port 9100.
        if (colon != std::string::npos && host.find(']', colon) == std::string::npos &&
            host.find(':') == colon) {
            char* pEnd = nullptr;
            const long value = strtol(host.c_str() + colon + 1, &pEnd, 10);
            // Rejects trailing characters as in "9100x". Nothing after the colon reads as 0 and is
            // rejected by the range check.
            if (*pEnd || value < 1 || value > 65535) {
                *pStatus = "Bad port number.";
                return "";
            }
            port = static_cast<int>(value);
            host.erase(colon);
        }
        // Tested after the port is cut off, so that ":9100" is caught too.
        if (host.empty()) {
            *pStatus = "Please enter a hostname or IP address for the printer.";
            return "";
        }
        char szUri[1024];
        if (httpAssembleURI(HTTP_URI_CODING_ALL, szUri, sizeof szUri, "socket", nullptr,
                            host.c_str(), port, "/") < HTTP_URI_STATUS_OK) {
            *pStatus = "Bad hostname or IP address.";
            return "";
        }
        return szUri;
    }
    if (uri == "other") uri = FormValue(count, form, "other_uri");
    // Splits at the first bar, so further bars stay in the device ID. A typed URI is split in the
    // same way.
    const size_t bar = uri.find('|');
    if (bar != std::string::npos) {
        *pDeviceId = uri.substr(bar + 1);
        uri.erase(bar);
    }
    if (uri.empty()) {
        *pStatus = "Please select a device.";
        return "";
    }
    if (!papplDeviceIsSupported(uri.c_str())) {
        *pStatus = "That device URI is not supported.";
        return "";
    }
    return uri;
}

// Creates the printer from a posted form; returns true when the client was
// sent on to the new printer's page.
bool CreateFromForm(pappl_client_t* client, pappl_system_t* system, std::string* pName,
                    std::string* pDriver, std::string* pDevice, const char** pStatus) {
    cups_option_t* form = nullptr;
    const int count = papplClientGetForm(client, &form);
    // Frees the form's options on each of the returns below.
    struct FormOwner {
        int count;
        cups_option_t* form;
        ~FormOwner() { cupsFreeOptions(count, form); }
    } owner{count, form};
    if (count == 0) {
        *pStatus = "Invalid form data.";
        return false;
    }
    // Checks the hidden session value that papplClientHTMLStartForm puts into the form.
    if (!papplClientIsValidForm(client, count, form)) {
        *pStatus = "Invalid form submission.";
        return false;
    }
    *pName = FormValue(count, form, "printer_name");
    *pDriver = FormValue(count, form, "driver_name");
    *pDevice = FormValue(count, form, "device_uri");
    std::string deviceId;
    const std::string uri = DeviceUriFromForm(count, form, &deviceId, pStatus);
    // Success is judged by the status and not by the URI, so *pStatus must be null when this
    // function is called.
    if (*pStatus) return false;
    if (pName->empty()) {
        *pStatus = "Please enter a printer name.";
        return false;
    }
    if (!FindAppPrinter(*pDriver)) {
        *pStatus = "Please select a driver.";
        return false;
    }
    // Printer ID 0 lets PAPPL choose the next free one.
    pappl_printer_t* printer =
        papplPrinterCreate(system, 0, pName->c_str(), pDriver->c_str(),
                           deviceId.empty() ? nullptr : deviceId.c_str(), uri.c_str());
    if (!printer) {
        // errno comes from papplPrinterCreate, so no other call may be put in between.
        switch (errno) {
        case EEXIST:
            *pStatus = "A printer with that name already exists.";
            break;
        case EINVAL:
            *pStatus =
                "Printer names must start with a letter or underscore and cannot contain special "
                "characters.";
            break;
        default:
            *pStatus = "Unable to add the printer.";
            break;
        }
        return false;
    }
    char szPath[1024];
    papplPrinterGetPath(printer, nullptr, szPath, sizeof szPath);
    // The redirect makes the browser fetch the printer's page with a GET, so reloading it does not
    // post the form again.
    papplClientRespondRedirect(client, HTTP_STATUS_FOUND, szPath);
    return true;
}

}  // namespace

bool DnsSdDaemonRuns() {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Having no socket to try with counts as no daemon.
    if (fd.get() < 0) return false;
    sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kAvahiSocket);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool AddPrinterPage(pappl_client_t* client, void* data) {
    pappl_system_t* system = static_cast<pappl_system_t*>(data);
    // When this returns false the request is not to be processed further, so the callback stops
    // without writing a page.
    if (!papplClientHTMLAuthorize(client)) return true;

    const char* pszStatus = nullptr;
    std::string name, driver, device;
    // If the creation fails, control falls through and the form is drawn again with pszStatus as a
    // banner.
    if (papplClientGetMethod(client) == HTTP_STATE_POST &&
        CreateFromForm(client, system, &name, &driver, &device, &pszStatus))
        return true;

    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
    papplClientHTMLHeader(client, "Add Printer", 0);
    papplClientHTMLPuts(client,
                        "    <div class=\"content\">\n"
                        "      <div class=\"row\">\n"
                        "        <div class=\"col-12\">\n"
                        "          <h1 class=\"title\">Add Printer</h1>\n");
    if (pszStatus) papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", pszStatus);

    papplClientHTMLStartForm(client, papplClientGetURI(client), false);
    papplClientHTMLPrintf(
        client,
        "          <table class=\"form\">\n"
        "            <tbody>\n"
        "              <tr><th><label for=\"printer_name\">Name:</label></th><td><input "
        "type=\"text\" name=\"printer_name\" placeholder=\"Name of printer\" value=\"%s\" "
        "required></td></tr>\n"
        "              <tr><th><label for=\"device_uri\">Device:</label></th><td><select "
        "name=\"device_uri\" id=\"device_uri\"><option value=\"\">Select Device</option>",
        name.c_str());

    // DNS-SD browsing needs a running daemon; without one PAPPL's browser
    // aborts, so those devices are only listed where a daemon answers.
    pappl_devtype_t types = PAPPL_DEVTYPE_ALL;
    if (!DnsSdDaemonRuns()) types &= ~static_cast<pappl_devtype_t>(PAPPL_DEVTYPE_DNS_SD);
    DeviceListing listing{client, device};
    // Must run while the device select element is still open, because ListDevice writes its
    // options straight into the page.
    papplDeviceList(types, ListDevice, &listing, papplLogDevice, system);

    papplClientHTMLPrintf(
        client,
        "<option value=\"socket\"%s>Network Printer</option><option value=\"other\"%s>Other "
        "Device URI</option></select></td></tr>\n"
        "              <tr><th><label for=\"hostname\">Hostname/IP Address:</label></th><td><input "
        "type=\"text\" name=\"hostname\" id=\"hostname\" placeholder=\"IP address or "
        "hostname\"></td></tr>\n"
        "              <tr><th><label for=\"other_uri\">Device URI:</label></th><td><input "
        "type=\"text\" name=\"other_uri\" id=\"other_uri\" placeholder=\"socket://, usb:// or "
        "file://\"></td></tr>\n"
        "              <tr><th><label for=\"driver_name\">Driver Name:</label></th><td><select "
        "name=\"driver_name\"><option value=\"\">Select Driver</option>",
        device == "socket" ? " selected" : "", device == "other" ? " selected" : "");
    for (const AppPrinter& printer : AppPrinters())
        papplClientHTMLPrintf(
            client, "<option value=\"%s\"%s>%s</option>", printer.caps.name.c_str(),
            printer.caps.name == driver ? " selected" : "", printer.description.c_str());
    papplClientHTMLPuts(client,
                        "</select></td></tr>\n"
                        "              <tr><th></th><td><input type=\"submit\" value=\"Add "
                        "Printer\"></td></tr>\n"
                        "            </tbody></table>\n"
                        "          </form>\n"
                        "        </div>\n"
                        "      </div>\n"
                        "    </div>\n");
    papplClientHTMLFooter(client);
    return true;
}
