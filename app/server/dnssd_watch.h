// DNS-SD once the D-Bus system bus appears after the server started.
//
// PAPPL 1.3.1 starts its Avahi client on the first DNS-SD registration;
// when the system bus is missing then, avahi_client_new fails ("Daemon not
// running", pappl/dnssd.c, _papplDNSSDInit) and nothing tries again, so no
// printer is ever advertised. With a bus, PAPPL's client waits for Avahi
// by itself and advertises everything when it starts. So once a bus
// answers where none did, the printers are registered again, which makes
// PAPPL start its client.
#ifndef QD_DNSSD_WATCH_H
#define QD_DNSSD_WATCH_H

#include <pappl/pappl.h>

// Whether something accepts connections at the system bus's address:
// DBUS_SYSTEM_BUS_ADDRESS (its unix:path= and unix:abstract= entries) or
// the standard /run/dbus/system_bus_socket.
bool SystemBusAnswers();

// Registers the printer's DNS-SD service with its current name.
void AdvertisePrinter(pappl_printer_t* printer);

// Notes whether the bus answers now; call before the server runs.
void StartBusWatch();

// Timer callback: registers every printer again when the bus answers for
// the first time since StartBusWatch. Always true.
bool WatchSystemBus(pappl_system_t* system, void* data);

#endif
