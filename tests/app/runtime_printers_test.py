#!/usr/bin/env python3
"""Printers added while the server runs: each reports its own printer-id at
once (the one it keeps across a restart), `delete` removes one while the
other stays, and Identify-Printer puts its message on the printer's panel:
the device gets the PJL job that shows it."""

import os
import sys

import apptest as t

UEL = b"\x1b%-12345X"

# Identify-Printer's message and what the device must get for it: the
# printer's name when there is none, PJL's rule for quoted values otherwise.
IDENTIFY_CASES = [
    ("Find me \"here\"", b'@PJL RDYMSG DISPLAY = "Find me here"\r\n'),
    (None, b'@PJL RDYMSG DISPLAY = "first"\r\n'),
]


def printer_id(app, name):
    shown = app.printer_attributes(name, ["printer-id"])
    return int(shown.get("printer-id", "0"))


def identify(app, printer, message):
    attributes = [("keyword", "identify-actions", "display")]
    if message is not None:
        attributes.append(("text", "message", message))
    r = app.ipptool(printer, t._request("Identify-Printer", attributes), name="identify")
    if r.returncode != 0:
        t.fail(f"Identify-Printer failed: {r.stdout}{r.stderr}")


def test(options):
    t.require([("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "runtime") as app:
        app.start()
        app.add_printer("first", app.file_device("first.prn"))
        app.add_printer("second", app.file_device("second.prn"))
        ids = {name: printer_id(app, name) for name in ("first", "second")}
        if min(ids.values()) <= 0 or len(set(ids.values())) != 2:
            t.fail(f"printers added at run time report printer-id {ids}")

        shown = app.printer_attributes("first", ["identify-actions-supported",
                                                 "identify-actions-default"])
        if shown.get("identify-actions-supported") != "display" or \
                shown.get("identify-actions-default") != "display":
            t.fail(f"identify actions offered: {shown}")
        panel = os.path.join(app.dirs["out"], "first.prn")
        for message, line in IDENTIFY_CASES:
            before = os.path.getsize(panel)
            identify(app, "first", message)
            with open(panel, "rb") as f:
                got = f.read()[before:]
            if got != UEL + line + UEL:
                t.fail(f"Identify-Printer with message {message!r} sent {got!r}")

        r = app.cli("delete", "-d", "first")
        if r.returncode != 0:
            t.fail(f"delete -d first failed: {r.stdout}{r.stderr}")
        listed = app.cli("printers").stdout.split()
        if listed != ["second"]:
            t.fail(f"after deleting 'first' the printers are {listed}")

        app.stop()
        app.start()
        if printer_id(app, "second") != ids["second"]:
            t.fail("'second' has another printer-id after a restart")
        app.add_printer("third", app.file_device("third.prn"))
        third = printer_id(app, "third")
        if third <= 0 or third in ids.values():
            t.fail(f"a printer added after the restart reports printer-id {third}")
        print(f"printer-ids {ids} and {third}; delete and identify work")


if __name__ == "__main__":
    t.main(test, sys.argv)
