// The device a job's bytes go to.
#ifndef QD_DEVICE_GATE_H
#define QD_DEVICE_GATE_H

#include <pappl/pappl.h>

// A device for the job's bytes. PAPPL shares one open device among the
// jobs of a printer and closes a file: device at the end of each job, so a
// file: device gets its own, opened here and closed by CloseJobDevice;
// every other device is PAPPL's, which stays open while jobs are queued,
// unless its connection was broken (BreakDeviceConnection): then the job
// opens its own. Null when the device cannot be opened.
pappl_device_t* OpenJobDevice(pappl_job_t* job, pappl_device_t* papplDevice);
void CloseJobDevice(pappl_device_t* device, pappl_device_t* papplDevice);

// Ends a network device's connection, so a write that the printer has
// stopped reading returns with an error. PAPPL 1.3.1's socket device
// writes without a time limit and offers no way to end a write, so the
// connection is found among this process's sockets by the printer's
// address and shut down.
void BreakDeviceConnection(pappl_device_t* device, pappl_device_t* papplDevice, const char* pszUri);

#endif
