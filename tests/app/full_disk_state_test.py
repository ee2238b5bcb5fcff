#!/usr/bin/env python3
"""A full disk never costs the saved printers: the state directory is a
small tmpfs (in a private mount namespace) that is filled to the last byte
while the server runs. Every save then fails with its cause in the log at
error level (after a new printer, a job that ends aborted, a new default),
the state file stays the last complete one and no half-written new file is
left; after SIGKILL, or after a shutdown that exits non-zero
because it could not save, the next server lists every printer saved before
with its defaults. Once there is room again, the next change or the
shutdown saves what was changed while the disk was full."""

import os
import re
import sys

import apptest as t

from apptest import A4, A5

STATE_NAME = "qd-printer-app.state"
KEPT = {"kept": [("keyword", "media-default", A5), ("integer", "brightness-default", "-2")]}
# A change made while the disk is full, then how the server ends and
# whether there is room again first: what the next server must list.
ROUNDS = [
    {"name": "SIGKILL while full", "add": "lost1", "room": None, "end": "kill", "status": None,
     "kept": False},
    {"name": "shutdown while full", "add": "lost2", "room": None, "end": "shutdown", "status": 1,
     "kept": False},
    {"name": "room again, then shutdown", "add": "late1", "room": "before end", "end": "shutdown",
     "status": 0, "kept": True},
    {"name": "room again, then a change, then SIGKILL", "add": "late2", "room": "then change",
     "end": "kill", "status": None, "kept": True},
]


def state_text(path):
    with open(path) as f:
        return f.read()


def saved_printers(text):
    return re.findall(r'^<Printer .*name="?([A-Za-z0-9_.-]+)"?', text, re.M)


def problems_with(app, printers):
    listed = app.cli("printers").stdout.split()
    problems = [f"printer {name} is missing" for name in printers if name not in listed]
    for name, defaults in KEPT.items():
        shown = app.printer_attributes(name, [n for _, n, _ in defaults])
        problems += [f"{name}: {n} is {shown.get(n)}, not {v}" for _, n, v in defaults
                     if not (shown.get(n) or "").startswith(v)]
    return problems


def errors_logged(app, path):
    with open(app.log, errors="replace") as f:
        return f.read().count(f"Cannot save the state to {path}: No space left on device; "
                              "the previous state is kept.")


def end(app, how):
    """Ends the server; returns its exit status after a shutdown."""
    process = app.process
    if how == "kill":
        app.sigkill()
        return None
    app.stop()
    return process.returncode


def rounds(app, disk):
    """A server whose state lives on disk, through every case of ROUNDS."""
    # Under systemd the state file lives in STATE_DIRECTORY.
    app.env["STATE_DIRECTORY"] = disk.path
    path = os.path.join(disk.path, STATE_NAME)
    app.start()
    app.add_printer("kept", app.file_device("kept.prn"))
    app.set_printer("kept", KEPT["kept"])
    t.wait_for("the first save", lambda: os.path.exists(path) and
               "brightness-default -2" in state_text(path), 30)
    expected = ["kept"]
    broken = os.path.join(app.dirs["docs"], "broken.pdf")
    with open(broken, "wb") as f:
        f.write(b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")
    for case in ROUNDS:
        before = state_text(path)
        errors = errors_logged(app, path)
        disk.fill()
        app.add_printer(case["add"], app.file_device(case["add"] + ".prn"))
        if case is ROUNDS[0]:
            # A job the printer cannot print and a new default, both
            # lost with the kill.
            job = app.submit("kept", broken, "application/pdf", "broken")
            if app.wait_job("kept", job, timeout=60) != "aborted":
                t.fail("the broken document's job did not end aborted")
            app.set_printer("kept", [("integer", "brightness-default", "3")])
        t.wait_for(f"{case['name']}: the error of the failed save",
                   lambda: errors_logged(app, path) > errors, 30)
        if state_text(path) != before:
            t.fail(f"{case['name']}: the state file changed while the disk was full")
        left = [f for f in os.listdir(disk.path) if f not in (STATE_NAME, ".filler")]
        if left:
            t.fail(f"{case['name']}: a failed save left {left}")
        if case["room"]:
            disk.free()
        if case["room"] == "then change":
            app.set_printer("kept", [("keyword", "print-color-mode-default", "monochrome")])
            t.wait_for(f"{case['name']}: the save after the next change",
                       lambda: case["add"] in saved_printers(state_text(path)), 30)
        status = end(app, case["end"])
        if status != case["status"]:
            t.fail(f"{case['name']}: the server ended with status {status}, "
                   f"not {case['status']}:\n{app.tail_log()}")
        if not case["room"]:
            disk.free()
        if case["kept"]:
            expected.append(case["add"])
        app.start()
        problems = problems_with(app, expected)
        listed = app.cli("printers").stdout.split()
        if not case["kept"] and case["add"] in listed:
            problems.append(f"{case['add']} is listed although it was never saved")
        if problems:
            t.fail(f"{case['name']}, after the restart: " + "; ".join(problems))
        print(f"{case['name']}: the printers saved before are kept ({', '.join(expected)}), "
              f"exit status {status}")


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    t.in_private_mounts(sys.argv)
    with t.AppServer(options, "fulldisk") as app, \
            t.SmallDisk(os.path.join(app.short_root, "statefs"), 256 * 1024) as disk:
        try:
            rounds(app, disk)
        finally:
            # The disk is unmounted after the server has ended.
            app.kill()


if __name__ == "__main__":
    t.main(test, sys.argv)
