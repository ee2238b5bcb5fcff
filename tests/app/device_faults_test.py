#!/usr/bin/env python3
"""A network printer that stops reading, drops the connection or refuses
it: the job ends (never as completed) with one error a user reads, naming
its cause, the printer's state reasons say it is offline, no child or spool
file is left, a cancel during a stall or while the job waits for a refusing
printer takes effect at once, and the next job prints when the printer is
back. While a job waits for a refusing printer, the printer says
connecting-to-device and offline-report and the job says why; both go when
the printer takes a job again. SIGTERM ends the server within 15 s, with
exit status 0, while a job is stalled on its device (with the default
device time limit), also with jobs queued behind it, and while one waits
for a refusing printer; the queued jobs print, in order, after a
restart."""

import os
import re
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
    # The cause is the failed write's: the peer reset the connection, or
    # the pipe broke.
    {"name": "drops the connection", "mode": "close", "close_after": 100000, "end": "aborted",
     "message": "closed the connection or cannot be reached: (Connection reset by peer|Broken pipe)"},
    {"name": "stops reading, cancelled", "mode": "stall", "stall_after": 200000, "end": "canceled",
     "cancel": True},
    {"name": "refuses connections, cancelled while waiting", "mode": "refuse", "end": "canceled",
     "cancel": True},
]

# A cancel takes effect this soon while a job waits for a refusing printer.
WAIT_CANCEL_SECONDS = 3


def job_info(app, printer, job):
    return app.job_attributes(printer, job, ["job-state", "job-state-message", "job-state-reasons"])


def printer_reasons(app, printer):
    return app.printer_attributes(printer, ["printer-state-reasons"]).get("printer-state-reasons", "")


def printer_state(app, printer):
    return app.printer_attributes(printer, ["printer-state", "printer-state-reasons",
                                            "printer-state-message"])


def log_size(app):
    return os.path.getsize(app.log)


def job_errors(app, job, since):
    """The job's error lines in the server's log after offset since (job
    ids are counted per printer)."""
    with open(app.log, "rb") as f:
        f.seek(since)
        lines = f.read().decode(errors="replace").splitlines()
    return [line for line in lines if line.startswith("E ") and f"[Job {job}]" in line]


def waits_and_says_why(app, printer, job, fake, name):
    """While a job waits for a printer that refuses connections, the
    printer and the job say so, with the device's reason."""
    why = f"Unable to connect to '127.0.0.1:{fake.port}'"

    def shown():
        state, info = printer_state(app, printer), job_info(app, printer, job)
        reasons = state.get("printer-state-reasons", "")
        ready = "connecting-to-device" in reasons and "offline-report" in reasons and \
            why in info.get("job-state-message", "")
        return (state, info) if ready else None
    state, info = t.wait_for(f"{name}: the reasons of the wait", shown, 30)
    if why not in state.get("printer-state-message", ""):
        t.fail(f"{name}: printer-state-message is {state.get('printer-state-message')!r}")
    if "printer-stopped" not in info.get("job-state-reasons", "") or info.get("job-state") != "processing":
        t.fail(f"{name}: the waiting job shows {info}")
    return state, info


def long_job(app, printer, doc, name):
    return app.submit(printer, doc, "application/pdf", name,
                      [("keyword", "media", A4), ("integer", "copies", "30"),
                       ("keyword", "multiple-document-handling",
                        "separate-documents-uncollated-copies")])


def printed(options, app, fake, first, name):
    """The printer's bytes from its connection number first on, decoded,
    and the job names in them."""
    out = os.path.join(app.dirs["out"], name + ".prn")
    with open(out, "wb") as f:
        f.write(fake.received(first))
    decoded = t.decode(options, out)
    return decoded, [line for j in decoded.jobs for line in j["pjl"]
                     if line.startswith("@PJL SET JOBNAME")]


def next_job_prints(options, app, printer, fake, name):
    """A short job after the fault prints whole once the printer is back."""
    fake.set_mode("normal")
    before = len(fake.connections)
    doc = t.make_pdf(os.path.join(app.dirs["docs"], name + ".pdf"), 2)
    job = app.submit(printer, doc, "application/pdf", name, [("keyword", "media", A4)])
    state = app.wait_job(printer, job, timeout=90)
    if state != "completed":
        t.fail(f"{name}: the job after the fault ended {state}: {job_info(app, printer, job)}")
    decoded, names = printed(options, app, fake, before, name)
    if names != [f'@PJL SET JOBNAME="{name}"']:
        t.fail(f"{name}: the printer got {names} after it came back")
    problems = t.check_output(decoded, [], [[page(1), page(2)]])
    if problems:
        t.fail(f"{name}: " + "; ".join(problems))
    reasons = printer_reasons(app, printer)
    if "offline" in reasons or "connecting-to-device" in reasons:
        t.fail(f"{name}: the printer still reports {reasons!r} after a job printed")


def fault_case(options, app, case, number, doc):
    printer = f"fault{number}"
    fake = t.FakePrinter(os.path.join(app.dirs["out"], printer), case["mode"],
                         stall_after=case.get("stall_after", 0), close_after=case.get("close_after", 0))
    try:
        app.add_printer(printer, fake.uri)
        since = log_size(app)
        job = long_job(app, printer, doc, printer + "-long")
        if case["mode"] == "refuse":
            waits_and_says_why(app, printer, job, fake, case["name"])
        if case.get("cancel"):
            if case["mode"] == "stall":
                t.wait_for(f"{case['name']}: the stall", lambda: fake.connections and
                           os.path.getsize(fake.connections[0]) >= case["stall_after"], 60)
            start = time.time()
            app.cancel(printer, job)
            state = app.wait_job(printer, job, timeout=30)
            limit = WAIT_CANCEL_SECONDS if case["mode"] == "refuse" else TIMEOUT + 8
            if time.time() - start > limit:
                t.fail(f"{case['name']}: the cancel took {time.time() - start:.1f} s")
        else:
            state = app.wait_job(printer, job, timeout=90)
        info = job_info(app, printer, job)
        if state != case["end"]:
            t.fail(f"{case['name']}: the job ended {state}, not {case['end']}: {info}")
        if "message" in case:
            if not re.search(case["message"], info.get("job-state-message", "")):
                t.fail(f"{case['name']}: the job's message is {info.get('job-state-message')!r}")
            reasons = printer_reasons(app, printer)
            if "offline" not in reasons:
                t.fail(f"{case['name']}: printer-state-reasons is {reasons!r}")
            # Reported once, where it was found, with its cause.
            errors = job_errors(app, job, since)
            if len(errors) != 1 or not re.search(case["message"], errors[0]):
                t.fail(f"{case['name']}: the job's errors in the log: {errors}")
        if case["mode"] == "refuse":
            reasons = printer_reasons(app, printer)
            if "connecting-to-device" in reasons or "offline-report" not in reasons:
                t.fail(f"{case['name']}: after the cancel printer-state-reasons is {reasons!r}")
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
        state, info = waits_and_says_why(app, "away", job, fake, "refused connection")
        if state.get("printer-state") != "stopped":
            t.fail(f"the refusing printer is {state}")
        fake.set_mode("normal")
        state = app.wait_job("away", job, timeout=60)
        if state != "completed" or not fake.connections:
            t.fail(f"the job did not print when the printer came back: {state}")
        reasons = printer_reasons(app, "away")
        if "connecting-to-device" in reasons or "offline" in reasons:
            t.fail(f"printer-state-reasons is {reasons!r} after the printer came back")
        print(f"refused connection: the job waited ({info.get('job-state-message')}) "
              "and printed when the printer came back")
    finally:
        fake.close()


# SIGTERM while a job is stuck: stalled on its device, or waiting for a
# printer that refuses connections; queued: jobs sent after it, still
# pending at the SIGTERM, which print after a restart.
SIGTERM_CASES = [
    {"name": "a stalled device", "mode": "stall", "stall_after": 200000},
    {"name": "a job waiting for a refusing printer", "mode": "refuse"},
    {"name": "a stalled device and two jobs queued", "mode": "stall", "stall_after": 200000,
     "queued": 2},
]


def queued_jobs_print(options, app, printer, fake, queued, first):
    """Restarted on the same state and spool, with the printer back, the
    server prints the jobs still queued at the SIGTERM, in the order they
    were sent, and leaves nothing behind."""
    with open(app.log, errors="replace") as f:
        if f"Shutting down system; {len(queued)} active jobs print after the next start." \
                not in f.read():
            t.fail("the server did not say that it ended with the queued jobs kept")
    fake.set_mode("normal")
    app.start()
    for name, job in queued:
        state = app.wait_job(printer, job, timeout=90)
        if state != "completed":
            t.fail(f"queued job {name} ended {state} after the restart: {job_info(app, printer, job)}")
    # The jobs may share a connection.
    decoded, names = printed(options, app, fake, first, printer + "-restarted")
    want = [f'@PJL SET JOBNAME="{name}"' for name, _ in queued]
    if names != want:
        t.fail(f"after the restart the printer got {names}, wanted {want}")
    for (name, _), job in zip(queued, decoded.jobs):
        problems = [p for p in (t.page_problem(got, page(1)) for got in job["pages"]) if p]
        if len(job["pages"]) != 1 or problems:
            t.fail(f"{name} after the restart: {len(job['pages'])} pages; " + "; ".join(problems))
    app.wait_children(timeout=30)
    t.wait_for("the queued jobs' files to go", lambda: not app.leftovers(), 10)


def sigterm_while_stuck(options, app, doc, case, number):
    printer = f"term{number}"
    fake = t.FakePrinter(os.path.join(app.dirs["out"], printer), case["mode"],
                         stall_after=case.get("stall_after", 0))
    try:
        if not app.process:
            app.start()
        app.add_printer(printer, fake.uri)
        job = long_job(app, printer, doc, printer + "-long")
        queued = []
        for k in range(1, case.get("queued", 0) + 1):
            name = f"{printer}-queued{k}"
            queued_doc = t.make_pdf(os.path.join(app.dirs["docs"], name + ".pdf"), 1)
            queued.append((name, app.submit(printer, queued_doc, "application/pdf", name,
                                            [("keyword", "media", A4)])))
        if case["mode"] == "stall":
            t.wait_for("the stall", lambda: fake.connections and
                       os.path.getsize(fake.connections[0]) >= case["stall_after"], 60)
        else:
            waits_and_says_why(app, printer, job, fake, case["name"])
        for name, queued_job in queued:
            if app.job_state(printer, queued_job) != "pending":
                t.fail(f"{name} is {app.job_state(printer, queued_job)} before the SIGTERM")
        first = len(fake.connections)
        start = time.time()
        os.kill(app.process.pid, signal.SIGTERM)
        try:
            status = app.process.wait(timeout=15)
        except Exception:
            t.fail(f"SIGTERM did not end the server within 15 s with {case['name']}")
        app.process = None
        if status != 0:
            t.fail(f"SIGTERM with {case['name']}: the server's exit status is {status}")
        print(f"SIGTERM with {case['name']}: the server ended in {time.time() - start:.1f} s")
        if queued:
            queued_jobs_print(options, app, printer, fake, queued, first)
            print(f"SIGTERM with {case['name']}: the queued jobs printed in order after a restart")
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
        # With the default device time limit: a SIGTERM ends a stall
        # itself, not the limit.
        app.stop()
        del app.env["QD_DEVICE_TIMEOUT"]
        for number, case in enumerate(SIGTERM_CASES, 1):
            sigterm_while_stuck(options, app, doc, case, number)


if __name__ == "__main__":
    t.main(test, sys.argv)
