// The device a job's bytes go to.
#ifndef QD_DEVICE_GATE_H
#define QD_DEVICE_GATE_H

#include <pappl/pappl.h>

#include <functional>
#include <string>

// A device for the job's bytes. PAPPL shares one open device among the
// jobs of a printer and closes a file: device at the end of each job, so a
// file: device gets its own, opened here and closed by CloseJobDevice;
// every other device is PAPPL's, which stays open while jobs are queued,
// unless its connection was broken (BreakDeviceConnection): then the job
// opens its own. Null when the device cannot be opened.
pappl_device_t* OpenJobDevice(pappl_job_t* job, pappl_device_t* papplDevice);
void CloseJobDevice(pappl_device_t* device, pappl_device_t* papplDevice);

// The connection of a network device. PAPPL 1.3.1's socket device
// (device-network.c) keeps its descriptor to itself; it connects with
// libcups's httpAddrConnect2, which pappl_fixes.cpp takes over and passes to
// NoteConnected. OpenDeviceConnection opens a device with PAPPL's open and
// notes the descriptor connected on this thread meanwhile as that device's
// connection, and makes it close on exec (PAPPL leaves it open, so every
// child a job starts held the printer's connection). ForgetDeviceConnection,
// called before PAPPL closes a device, drops it, so a descriptor number
// used again later is never taken for the device's.
using DeviceOpenFn = pappl_device_t* (*)(const char* uri, const char* name,
                                         pappl_deverror_cb_t errorCb, void* errorData);
pappl_device_t* OpenDeviceConnection(DeviceOpenFn open, const char* uri, const char* name,
                                     pappl_deverror_cb_t errorCb, void* errorData);
void NoteConnected(int fd);
void ForgetDeviceConnection(pappl_device_t* device);

// Ends a network device's connection, and no other, so a write that the
// printer has stopped reading returns with an error: PAPPL 1.3.1's socket
// device writes without a time limit and offers no way to end a write.
void BreakDeviceConnection(pappl_device_t* device, pappl_device_t* papplDevice);

// Why the printer's last job failed on its device, which its
// printer-state-message says (device_wait.h) until a job reaches the
// printer again; an empty why clears it. DeviceFailure is empty when no
// such failure stands.
void NoteDeviceFailure(pappl_printer_t* printer, const std::string& why);
std::string DeviceFailure(pappl_printer_t* printer);

// How the end of a job on a network printer went (WaitForPrinterEnd).
enum class PrinterEnd {
    kTaken,        // the printer took every byte and closed its side
    kNotWatched,   // not a socket: device: nothing to wait for
    kUnknown,      // the job's connection was not noted (OpenDeviceConnection)
    kClosedEarly,  // it closed or reset the connection with bytes not taken
    kStalled,      // it took no byte for stallSeconds
    kNotClosed,    // it took every byte but kept the connection closeSeconds
    kStopped,      // stop() ended the wait
};

struct PrinterEndWait {
    int stallSeconds = 300;
    int closeSeconds = 90;
    std::function<bool()> stop;  // asked often; true ends the wait
};

// After a job's last byte, as CUPS's socket backend does: shuts the write
// side of a socket: device's connection, so the printer reads the end of
// the data, and waits for it to close its side. Bytes still queued in this
// host's socket buffers, or not yet acknowledged, are bytes the printer has
// not taken: the job is taken only once every byte is acknowledged and the
// printer has closed. Bytes the printer sends meanwhile (back-channel) and
// bytes it takes restart the bounds. The connection carries no further
// job: PAPPL's device is replaced at the next job. *pError is the socket's
// error of a reset, else 0.
PrinterEnd WaitForPrinterEnd(pappl_device_t* device, pappl_device_t* papplDevice,
                             const char* pszUri, const PrinterEndWait& wait, int* pError);

#endif
