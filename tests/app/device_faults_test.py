#!/usr/bin/env python3
"""A network printer that stops reading, drops the connection or refuses
it: the job ends (never as completed) with a reason a user reads, the
printer's state reasons say it is offline, no child or spool file is left,
a cancel during a stall takes effect at once, and the next job prints when
the printer is back. SIGTERM ends the server within 15 s while a job is
stalled on its device."""

import os
import signal
import sys
import time

import apptest as t

from apptest import A4, page

# The application's device time limit in these tests (QD_DEVICE_TIMEOUT).
TIMEOUT = 2

# How each fault shows: the mode of the fake printer, and how the job ends.
FAULTS = [
    {"name": "stops reading", "mode": "stall", "stall_after": 200000, "end": "aborted",
     "message": "stopped taking data"},
    {"name": "drops the connection", "mode": "close", "close_after": 100000, "end": "aborted",
     "message": "closed the connection"},
    {"name": "stops reading, cancelled", "mode": "stall", "stall_after": 200000, "end": "canceled",
     "cancel": True},
]


def job_info(app, printer, job):
    return app.job_attributes(printer, job, ["job-state", "job-state-message", "job-state-reasons"])


def printer_reasons(app, printer):
    return app.printer_attributes(printer, ["printer-state-reasons"]).get("printer-state-reasons", "")


def long_job(app, printer, doc, name):
    return app.submit(printer, doc, "application/pdf", name,
                      [("keyword", "media", A4), ("integer", "copies", "30"),
                       ("keyword", "multiple-document-handling",
                        "separate-documents-uncollated-copies")])


def next_job_prints(options, app, printer, fake, name):
    """A short job after the fault prints whole once the printer is back."""
    fake.set_mode("normal")
    before = len(fake.connections)
    doc = t.make_pdf(os.path.join(app.dirs["docs"], name + ".pdf"), 2)
    job = app.submit(printer, doc, "application/pdf", name, [("keyword", "media", A4)])
    state = app.wait_job(printer, job, timeout=90)
    if state != "completed":
        t.fail(f"{name}: the job after the fault ended {state}: {job_info(app, printer, job)}")
    out = os.path.join(app.dirs["out"], name + ".prn")
    with open(out, "wb") as f:
        for path in fake.connections[before:]:
            with open(path, "rb") as c:
                f.write(c.read())
    decoded = t.decode(options, out)
    names = [line for j in decoded.jobs for line in j["pjl"] if line.startswith("@PJL SET JOBNAME")]
    if names != [f'@PJL SET JOBNAME="{name}"']:
        t.fail(f"{name}: the printer got {names} after it came back")
    problems = t.check_output(decoded, [], [[page(1), page(2)]])
    if problems:
        t.fail(f"{name}: " + "; ".join(problems))
    if "offline" in printer_reasons(app, printer):
        t.fail(f"{name}: the printer is still reported offline after a job printed")


def fault_case(options, app, case, number, doc):
    printer = f"fault{number}"
    fake = t.FakePrinter(os.path.join(app.dirs["out"], printer), case["mode"],
                         stall_after=case.get("stall_after", 0), close_after=case.get("close_after", 0))
    try:
        app.add_printer(printer, fake.uri)
        job = long_job(app, printer, doc, printer + "-long")
        if case.get("cancel"):
            t.wait_for(f"{case['name']}: the stall", lambda: fake.connections and
                       os.path.getsize(fake.connections[0]) >= case["stall_after"], 60)
            start = time.time()
            app.cancel(printer, job)
            state = app.wait_job(printer, job, timeout=30)
            if time.time() - start > TIMEOUT + 8:
                t.fail(f"{case['name']}: the cancel took {time.time() - start:.1f} s")
        else:
            state = app.wait_job(printer, job, timeout=90)
        info = job_info(app, printer, job)
        if state != case["end"]:
            t.fail(f"{case['name']}: the job ended {state}, not {case['end']}: {info}")
        if "message" in case:
            if case["message"] not in info.get("job-state-message", ""):
                t.fail(f"{case['name']}: the job's message is {info.get('job-state-message')!r}")
            reasons = printer_reasons(app, printer)
            if "offline" not in reasons:
                t.fail(f"{case['name']}: printer-state-reasons is {reasons!r}")
        app.wait_children(timeout=30)
        left = app.leftovers()
        if left:
            t.fail(f"{case['name']}: left behind: " + ", ".join(left))
        next_job_prints(options, app, printer, fake, printer + "-next")
        print(f"{case['name']}: the job {state}, the next job printed")
    finally:
        fake.close()


def refused_then_back(options, app):
    """A printer that refuses connections holds its job until it is back."""
    fake = t.FakePrinter(os.path.join(app.dirs["out"], "away"), "refuse")
    try:
        app.add_printer("away", fake.uri)
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "away.pdf"), 1)
        job = app.submit("away", doc, "application/pdf", "away-job", [("keyword", "media", A4)])
        t.wait_for("the refused printer's stop", lambda: app.printer_attributes(
            "away", ["printer-state"]).get("printer-state") == "stopped", 30)
        if app.job_state("away", job) in ("completed", "aborted"):
            t.fail("the job on the refusing printer ended while the printer was away")
        fake.set_mode("normal")
        state = app.wait_job("away", job, timeout=60)
        if state != "completed" or not fake.connections:
            t.fail(f"the job did not print when the printer came back: {state}")
        print("refused connection: the job waited and printed when the printer came back")
    finally:
        fake.close()


def sigterm_while_stalled(options, app, doc):
    fake = t.FakePrinter(os.path.join(app.dirs["out"], "term"), "stall", stall_after=200000)
    try:
        app.add_printer("term", fake.uri)
        long_job(app, "term", doc, "term-long")
        t.wait_for("the stall", lambda: fake.connections and
                   os.path.getsize(fake.connections[0]) >= 200000, 60)
        start = time.time()
        os.kill(app.process.pid, signal.SIGTERM)
        try:
            app.process.wait(timeout=15)
        except Exception:
            t.fail("SIGTERM did not end the server within 15 s while its device stalled")
        app.process = None
        print(f"SIGTERM with a stalled device: the server ended in {time.time() - start:.1f} s")
    finally:
        fake.close()


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "faults") as app:
        # The device time limit is short here, so stalls show soon.
        app.env["QD_DEVICE_TIMEOUT"] = str(TIMEOUT)
        app.start()
        doc = t.make_noisy_pdf(os.path.join(app.dirs["docs"], "noisy.pdf"), 4)
        for number, case in enumerate(FAULTS, 1):
            fault_case(options, app, case, number, doc)
        refused_then_back(options, app)
        sigterm_while_stalled(options, app, doc)


if __name__ == "__main__":
    t.main(test, sys.argv)
