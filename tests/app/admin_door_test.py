#!/usr/bin/env python3
"""One door for administrators: a server run by root with the unit's
options (an administrators' socket in a directory open to root and lpadmin
only, PAM, admin group lpadmin) listens on no other domain socket, so a user
outside lpadmin (nobody) can administer through none: every socket it tries
refuses it and its Delete-Printer never arrives. Root and a member of
lpadmin (a throwaway user) delete printers through the administrators'
socket, found as the command line finds a system server's socket (a link,
as the package's tmpfiles.d makes /run/qd-printer-app.sock)."""

import grp
import os
import subprocess
import sys

import apptest as t

# Delete-Printer over a domain socket; prints what happened.
DELETE_PRINTER = r'''
import socket, struct, sys
path, printer_id = sys.argv[1], int(sys.argv[2])
def attribute(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value
body = (struct.pack(">BBHI", 2, 0, 0x004E, 1) + b"\x01"
        + attribute(0x47, "attributes-charset", b"utf-8")
        + attribute(0x48, "attributes-natural-language", b"en")
        + attribute(0x45, "system-uri", b"ipp://localhost/ipp/system")
        + attribute(0x21, "printer-id", struct.pack(">i", printer_id)) + b"\x03")
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(path)
except OSError as e:
    print("refused:", e.strerror)
    sys.exit(0)
s.sendall(b"POST /ipp/system HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/ipp\r\n"
          b"Content-Length: %d\r\n\r\n" % len(body) + body)
s.settimeout(30)
answer = b""
while b"\r\n\r\n" not in answer or len(answer.split(b"\r\n\r\n", 1)[1]) < 4:
    data = s.recv(4096)
    if not data:
        break
    answer += data
head, _, ipp = answer.partition(b"\r\n\r\n")
print("answered:", head.split(b"\r\n")[0].decode(), "status 0x%04x" % struct.unpack(">H", ipp[2:4])[0]
      if len(ipp) >= 4 else "")
'''


class ThrowawayUser:
    """A user made for the test in the given groups, removed at the end."""

    def __init__(self, groups):
        self.name = f"qdt{os.getpid() % 100000}"
        r = t.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin",
                   "--groups", ",".join(groups), self.name])
        if r.returncode != 0:
            t.fail(f"useradd {self.name} failed: {r.stderr}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        t.run(["userdel", self.name])
        return False


# The system's Python, which every user may run (the test's own may live in
# root's home).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def as_user(user, args, env=None):
    return t.run(["runuser", "-u", user, "--", *args], env=env, timeout=60)


def test(options):
    t.require([("runuser", "util-linux"), ("useradd", "passwd"), ("ipptool", "cups-ipp-utils")])
    if os.geteuid() != 0:
        t.skip("a server run by root and a throwaway user need root")
    try:
        lpadmin = grp.getgrnam("lpadmin").gr_gid
    except KeyError:
        t.unavailable("no group lpadmin (package cups)")
    with t.AppServer(options, "door") as app, ThrowawayUser(["lpadmin"]) as admin:
        # Other users may reach the directories, as they reach /run.
        os.chmod(app.short_root, 0o755)
        door = os.path.join(app.short_root, "admin")
        os.mkdir(door, 0o750)
        os.chown(door, 0, lpadmin)
        socket_path = os.path.join(door, "qd-printer-app.sock")
        # Where the command line looks for a system server's socket.
        system_path = os.path.join(app.dirs["state"], "qd-printer-app.sock")
        os.symlink(socket_path, system_path)
        app.start(server_options=[f"admin-socket={socket_path}", "auth-service=qd-printer-app",
                                  "admin-group=lpadmin"])
        for name in ("victim", "byroot", "byadmin"):
            app.add_printer(name, app.file_device(name + ".prn"))

        sockets = t.listening(app.process.pid)[1]
        if sockets != {socket_path}:
            t.fail(f"the server listens on the domain sockets {sorted(sockets)}, "
                   f"not only on {socket_path}")
        victim = app.printer_attributes("victim", ["printer-id"])["printer-id"]
        for path in sorted(sockets | {system_path}):
            r = as_user("nobody", [PYTHON, "-c", DELETE_PRINTER, path, victim])
            if r.returncode != 0 or not r.stdout.startswith("refused:"):
                t.fail(f"nobody through {path}: {r.stdout}{r.stderr}")
            print(f"nobody through {path}: {r.stdout.strip()}")
        if "victim" not in app.cli("printers").stdout.split():
            t.fail("nobody deleted the printer victim")

        r = app.cli("delete", "-d", "byroot")
        if r.returncode != 0 or "byroot" in app.cli("printers").stdout.split():
            t.fail(f"root could not delete a printer: {r.stdout}{r.stderr}")
        # A user's own server socket would be in TMPDIR: the one of the
        # test's tree is closed to it, so the command line goes on to the
        # system server's.
        r = as_user(admin.name, [options.app, "delete", "-d", "byadmin"], env=app.env)
        if r.returncode != 0 or "byadmin" in app.cli("printers").stdout.split():
            t.fail(f"{admin.name} (lpadmin) could not delete a printer: {r.stdout}{r.stderr}")
        print(f"root and {admin.name} (lpadmin) deleted printers through {socket_path}; "
              "nobody could not reach any socket")
        app.stop()


if __name__ == "__main__":
    t.main(test, sys.argv)
