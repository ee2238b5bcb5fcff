// One job at a time on a printer's device.
//
// PAPPL 1.3.1 decides which job to start before the started thread marks
// the printer busy, so two submissions within milliseconds can start two
// jobs of one printer at once, or two threads for the same job. Every job
// passes this gate before it writes a byte: a second thread of a job that
// is already being printed is retired, and a different job waits until the
// one before it has finished with the device.
#ifndef QD_DEVICE_GATE_H
#define QD_DEVICE_GATE_H

#include <pappl/pappl.h>

// Waits until no other job of the printer is printing, then takes the
// device for this job. Returns false, without waiting, when another thread
// already printed or is printing this job.
bool EnterDeviceGate(pappl_job_t* job);

// Gives the device back after the job has written its last byte.
void LeaveDeviceGate(pappl_job_t* job);

// Ends the calling thread, a second one of a job, once the job's own
// thread has left the gate, so PAPPL finishes the job exactly once. Never
// returns.
[[noreturn]] void RetireDuplicateThread(pappl_job_t* job);

// A device for the job's bytes. PAPPL shares one open device among the
// jobs of a printer and closes a file: device at the end of each job, so a
// file: device gets its own, opened here and closed by CloseJobDevice;
// every other device is PAPPL's, which stays open while the job is active.
pappl_device_t* OpenJobDevice(pappl_job_t* job, pappl_device_t* papplDevice);
void CloseJobDevice(pappl_device_t* device, pappl_device_t* papplDevice);

#endif
