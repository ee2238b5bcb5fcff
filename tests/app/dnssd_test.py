#!/usr/bin/env python3
"""DNS-SD with a private D-Bus system bus and a private Avahi daemon: the
printers of a server started before the bus and Avahi are advertised once
they start, a printer added while the server runs is advertised at once,
and the printers of the state file of a server started while the bus runs
but Avahi does not are advertised once Avahi starts.

The bus listens on an abstract socket of its own; Avahi runs as root in a
mount namespace of its own with a private /run/avahi-daemon, so a system
Avahi, if any, is never touched. Both are ended at the end."""

import os
import shutil
import subprocess
import sys

import apptest as t

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
use-ipv4=yes
use-ipv6=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
"""


class Daemons:
    """The private bus and Avahi; each ended with its process group."""

    def __init__(self, root, env):
        self.root, self.env, self.processes = root, env, {}

    def start_bus(self):
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(address=self.env["DBUS_SYSTEM_BUS_ADDRESS"]))
        self._spawn("bus", ["dbus-daemon", "--config-file=" + config, "--nofork"])

    def start_avahi(self):
        config = os.path.join(self.root, "avahi.conf")
        with open(config, "w") as f:
            f.write(AVAHI_CONFIG)
        run_dir = os.path.join(self.root, "avahi-run")
        os.makedirs(run_dir, exist_ok=True)
        # Its pid file and socket go to a private /run/avahi-daemon.
        script = (f"mkdir -p /run/avahi-daemon && mount --bind '{run_dir}' /run/avahi-daemon && "
                  f"exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f '{config}'")
        self._spawn("avahi", ["unshare", "--mount", "--propagation", "private", "sh", "-c", script])

    def _spawn(self, name, args):
        log = open(os.path.join(self.root, name + ".log"), "ab")
        self.processes[name] = subprocess.Popen(args, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                                start_new_session=True)
        log.close()

    def log(self, name):
        try:
            with open(os.path.join(self.root, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self, *names):
        for name in reversed(list(self.processes)):
            process = self.processes[name]
            if names and name not in names:
                continue
            t.end_process(process)


def advertised(env):
    """Names of the _ipp._tcp services Avahi knows now."""
    r = t.run(["avahi-browse", "-t", "-p", "_ipp._tcp"], env=env, timeout=30)
    return {line.split(";")[3] for line in r.stdout.splitlines()
            if line.startswith("+;") and len(line.split(";")) > 3}


def wait_advertised(env, name, daemons, timeout=30):
    try:
        t.wait_for(f"'{name}' advertised", lambda: name in advertised(env), timeout, interval=0.2)
    except t.TestFailure as e:
        t.fail(f"{e}; Avahi's log:\n" + daemons.log("avahi"))


def test(options):
    t.require([("ipptool", "cups-ipp-utils"), ("dbus-daemon", "dbus"),
               ("avahi-daemon", "avahi-daemon"), ("avahi-browse", "avahi-utils"),
               ("unshare", "util-linux")])
    if os.geteuid() != 0:
        t.skip("a private avahi-daemon needs root (its own mount namespace for /run/avahi-daemon)")
    with t.AppServer(options, "dnssd") as app:
        app.env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:abstract=/qd-apptest-{os.getpid()}"
        daemons = Daemons(app.root, app.env)
        try:
            # A server started before the system bus and Avahi.
            app.start()
            app.add_printer("early", app.file_device("early.prn"))
            daemons.start_bus()
            daemons.start_avahi()
            wait_advertised(app.env, "early", daemons)
            app.add_printer("late", app.file_device("late.prn"))
            wait_advertised(app.env, "late", daemons)
            # With the bus up, Avahi starts after the server: the printers
            # of the state file.
            daemons.stop("avahi")
            app.stop()
            app.start()
            daemons.start_avahi()
            for name in ("early", "late"):
                wait_advertised(app.env, name, daemons)
        finally:
            app.kill()
            daemons.stop()
        print("advertised after the bus and Avahi started, when added, and after a restart")


if __name__ == "__main__":
    t.main(test, sys.argv)
