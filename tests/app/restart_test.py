#!/usr/bin/env python3
"""Printers, their defaults and vendor settings survive a restart: the
application is stopped and started again on the same state, lists the same
printers with the same defaults, and the next job is printed with them."""

import os
import sys

import apptest as t

from apptest import A5, grey

# What Set-Printer-Attributes may set in PAPPL 1.3 (not sides-default).
DEFAULTS = [("keyword", "media-default", A5),
            ("keyword", "print-color-mode-default", "monochrome"),
            ("boolean", "toner-save-default", "true"),
            ("integer", "brightness-default", "-2"),
            ("keyword", "color-matching-default", "normal")]
PJL = ["@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE",
       "@PJL SET ECONOMODE=ON", "@PJL SET BRIGHTNESS=-2", "@PJL SET COLORMODE=NORMAL"]


def check_defaults(app, when):
    shown = app.printer_attributes("kept", [name for _, name, _ in DEFAULTS])
    wrong = [f"{name} is {shown.get(name)}, not {value}" for _, name, value in DEFAULTS
             if not (shown.get(name) or "").startswith(value)]
    if wrong:
        t.fail(f"{when}: " + "; ".join(wrong))


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "restart") as app:
        app.start()
        app.add_printer("kept", "file://" + app.dirs["out"])
        app.add_printer("other", app.file_device("other.prn"))
        app.set_printer("kept", DEFAULTS)
        check_defaults(app, "before the restart")
        app.stop()

        app.start()
        listed = app.cli("printers").stdout.split()
        if "kept" not in listed or "other" not in listed:
            t.fail(f"the printers after the restart: {listed}")
        check_defaults(app, "after the restart")
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "after-restart.pdf"), 2, "A5")
        job = app.submit("kept", doc, "application/pdf", "after-restart")
        if app.wait_job("kept", job) != "completed":
            t.fail("the job after the restart did not complete")
        problems = t.check_output(t.decode(options, os.path.join(app.dirs["out"], "after-restart.prn")),
                                  PJL, [[grey(1), grey(2)]])
        if problems:
            t.fail("the job after the restart: " + "; ".join(problems))
        print("printers, defaults and vendor settings kept across a restart")


if __name__ == "__main__":
    t.main(test, sys.argv)
