#!/usr/bin/env python3
"""A job on a network printer ends completed only once the printer has
taken every byte and closed the connection. A printer that vanishes after
the application has written a short job (whose bytes all fit into the
socket buffers), one that closes after part of a long job, one that stalls
and one that takes every byte but never closes each end the job aborted,
with its reason as the job's message, logged once, and as the printer's
printer-state-message with offline in printer-state-reasons until the next
job prints whole when the printer is back.
A printer that takes everything and closes gets the whole job, decoded,
and the job ends completed. Two printers on one device each find their
own connection: when the device stops reading one of them, only that
job's connection is broken, and the other printer's job prints whole.
PDF, JPEG and PWG raster (streamed while it arrives) all go through this
end."""

import os
import re
import sys
import threading

import apptest as t
from apptest import A4, page
from device_faults_test import job_errors, job_info, log_size, long_job, next_job_prints, \
    printed, printer_state

# The application's bounds in these tests: QD_DEVICE_TIMEOUT, for a
# printer that takes no data, and QD_DEVICE_END_TIMEOUT, for one that has
# taken every byte but does not close.
TIMEOUT = 3
END_TIMEOUT = 3

# The job's debug line once its last byte is written.
WAITING = "Waiting for the printer to take the job's end."

NOT_CONFIRMED = f"did not confirm within {END_TIMEOUT} seconds that it had taken all the data"

PAPPL_RASTER_END = "Unable to end raster job."

CLOSED_EARLY = "closed the connection before it had taken all the data"

DOCUMENTS = {
    "pdf": {"make": lambda p: t.make_pdf(p, 1), "format": "application/pdf",
            "pages": [page(1)]},
    "jpeg": {"make": t.make_jpeg, "format": "image/jpeg", "pages": [page("top-left")]},
    "pwg": {"make": lambda p: t.make_pwg(p, 2), "format": "image/pwg-raster",
            "pages": [page(1), page(2)]},
}

# Each case: the document, how the fake printer takes it (mode, and
# "drop": it vanishes once the job's bytes are all written), how the job
# ends and the message it ends with.
CASES = [
    {"name": "short PDF, the printer vanishes", "doc": "pdf", "mode": "stall",
     "stall_after": 400, "drop": True, "end": "aborted", "message": CLOSED_EARLY},
    {"name": "short JPEG, the printer vanishes", "doc": "jpeg", "mode": "stall",
     "stall_after": 400, "drop": True, "end": "aborted", "message": CLOSED_EARLY},
    {"name": "short PWG raster, the printer vanishes", "doc": "pwg", "mode": "stall",
     "stall_after": 400, "drop": True, "end": "aborted", "message": CLOSED_EARLY},
    # The write fails while the printer's connection goes, or the end
    # finds it gone: either way the job fails with the printer's cause.
    {"name": "long PDF, the printer closes after 100000 bytes", "doc": "long", "mode": "close",
     "close_after": 100000, "end": "aborted",
     "message": "closed the connection (or cannot be reached|before it had taken all the data)"},
    # The printer's host holds what it has not read: only a close says it
    # was read.
    {"name": "short PDF, the printer stalls", "doc": "pdf", "mode": "stall",
     "stall_after": 400, "end": "aborted", "message": NOT_CONFIRMED},
    {"name": "short PDF, the printer never closes", "doc": "pdf", "mode": "keep",
     "end": "aborted", "message": NOT_CONFIRMED},
    # Bytes left in this host's buffers: the printer stopped taking data.
    {"name": "one noisy page, the printer stalls", "doc": "noisy", "mode": "stall",
     "stall_after": 4000, "end": "aborted", "message": "stopped taking data"},
    {"name": "PDF, the printer takes it all", "doc": "pdf", "mode": "normal", "end": "completed"},
    {"name": "JPEG, the printer takes it all", "doc": "jpeg", "mode": "normal", "end": "completed"},
    {"name": "PWG raster, the printer takes it all", "doc": "pwg", "mode": "normal",
     "end": "completed"},
]


def waited_for_end(app, since, jobs=1):
    """Whether that many jobs have said that their last byte is written,
    after offset since of the log."""
    with open(app.log, "rb") as f:
        f.seek(since)
        return f.read().decode(errors="replace").count(WAITING) >= jobs


def submit_then_drop(app, printer, case, docs, since):
    """Sends the job and lets the printer vanish once the job's last byte
    is written. PAPPL prints a PWG raster job while its request lasts, so
    the request is sent from a thread of its own."""
    sent = {}

    def send():
        try:
            sent["job"] = submit(app, printer, case, docs)
        except t.TestFailure as e:
            sent["error"] = e
    sender = threading.Thread(target=send)
    sender.start()
    try:
        t.wait_for(f"{case['name']}: the job's last write", lambda: waited_for_end(app, since), 90)
        case["fake"].drop()
    finally:
        sender.join(timeout=180)
    if "error" in sent:
        raise sent["error"]
    return sent["job"]


def submit(app, printer, case, docs):
    name = f"{printer}-job"
    if case["doc"] == "long":
        return long_job(app, printer, docs["long"], name), name
    if case["doc"] == "noisy":
        return app.submit(printer, docs["noisy"], "application/pdf", name,
                          [("keyword", "media", A4)]), name
    doc = DOCUMENTS[case["doc"]]
    return app.submit(printer, docs[case["doc"]], doc["format"], name,
                      [("keyword", "media", A4)]), name


def check_failed(app, printer, job, case, since, same_ids=1):
    """same_ids: jobs of that id that failed alike since offset since (job
    ids are counted per printer, and the log names no printer)."""
    info = job_info(app, printer, job)
    if not re.search(case["message"], info.get("job-state-message", "")):
        t.fail(f"{case['name']}: the job's message is {info.get('job-state-message')!r}")
    if "job-completed-successfully" in info.get("job-state-reasons", ""):
        t.fail(f"{case['name']}: job-state-reasons is {info.get('job-state-reasons')!r}")
    # The printer says why too.
    state = printer_state(app, printer)
    if "offline" not in state.get("printer-state-reasons", ""):
        t.fail(f"{case['name']}: printer-state-reasons is {state.get('printer-state-reasons')!r}")
    if state.get("printer-state-message") != info.get("job-state-message"):
        t.fail(f"{case['name']}: printer-state-message is {state.get('printer-state-message')!r}")
    # Reported once, where it was found; PAPPL adds a line of its own when
    # a raster job's end fails.
    errors = [e for e in job_errors(app, job, since) if not e.endswith(PAPPL_RASTER_END)]
    if len(errors) != same_ids or not all(re.search(case["message"], e) for e in errors):
        t.fail(f"{case['name']}: the job's errors in the log: {errors}")


def check_printed(options, app, fake, case, name):
    """The printer got the whole job, once, and closed its connection."""
    decoded, names = printed(options, app, fake, 0, name)
    if names != [f'@PJL SET JOBNAME="{name}"']:
        t.fail(f"{case['name']}: the printer got {names}")
    problems = t.check_output(decoded, [], [DOCUMENTS[case["doc"]]["pages"]])
    if problems:
        t.fail(f"{case['name']}: " + "; ".join(problems))


def ending_case(options, app, case, number, docs):
    printer = f"end{number}"
    fake = t.FakePrinter(os.path.join(app.dirs["out"], printer), case["mode"],
                         stall_after=case.get("stall_after", 0),
                         close_after=case.get("close_after", 0))
    try:
        app.add_printer(printer, fake.uri)
        since = log_size(app)
        # With drop, every byte of the short job is in the socket buffers
        # before the printer goes.
        job, name = submit_then_drop(app, printer, dict(case, fake=fake), docs, since) \
            if case.get("drop") else submit(app, printer, case, docs)
        state = app.wait_job(printer, job, timeout=120)
        if state != case["end"]:
            t.fail(f"{case['name']}: the job ended {state}, not {case['end']}: "
                   f"{job_info(app, printer, job)}")
        if state == "completed":
            check_printed(options, app, fake, case, name)
        else:
            check_failed(app, printer, job, case, since)
            app.wait_children(timeout=30)
            left = app.leftovers()
            if left:
                t.fail(f"{case['name']}: left behind: " + ", ".join(left))
            next_job_prints(options, app, printer, fake, printer + "-next")
            message = printer_state(app, printer).get("printer-state-message", "")
            if re.search(case["message"], message):
                t.fail(f"{case['name']}: after the next job printer-state-message is {message!r}")
        print(f"{case['name']}: the job {state}" +
              (", the next job printed" if state != "completed" else ", decoded whole"))
    finally:
        fake.close()


def shared_device_case(options, app, docs):
    """Two printers on one device, each with a short job written into the
    socket buffers when the device vanishes: each job finds its own
    connection among the two to the same address, and both fail."""
    case = {"name": "two printers on one device that vanishes", "message": CLOSED_EARLY}
    fake = t.FakePrinter(os.path.join(app.dirs["out"], "shared"), "stall", stall_after=400)
    try:
        printers = ["shared1", "shared2"]
        for printer in printers:
            app.add_printer(printer, fake.uri)
        since = log_size(app)
        jobs = [app.submit(printer, docs["pdf"], "application/pdf", printer + "-job",
                           [("keyword", "media", A4)]) for printer in printers]
        t.wait_for(f"{case['name']}: both jobs' last writes",
                   lambda: waited_for_end(app, since, 2), 90)
        fake.drop()
        for printer, job in zip(printers, jobs):
            state = app.wait_job(printer, job, timeout=120)
            if state != "aborted":
                t.fail(f"{case['name']}: {printer}'s job ended {state}: "
                       f"{job_info(app, printer, job)}")
            check_failed(app, printer, job, case, since, jobs.count(job))
        for printer in printers:
            next_job_prints(options, app, printer, fake, printer + "-next")
        print(f"{case['name']}: both jobs aborted, the next jobs printed")
    finally:
        fake.close()


def shared_device_stall_case(options, app, docs):
    """Two printers on one device, each job on a connection of its own: the
    device stops reading the first job's connection and takes everything
    on the second. The stalled job ends aborted with its reason; the other,
    whose connection was open (its document slow to render) when the
    stalled one was broken, prints whole and ends completed."""
    case = {"name": "two printers on one device, one connection stalls",
            "message": "stopped taking data"}
    fake = t.FakePrinter(os.path.join(app.dirs["out"], "stalls"), "stall", stall_after=200000)
    try:
        for printer in ("stalls", "takes"):
            app.add_printer(printer, fake.uri)
        since = log_size(app)
        stalled = long_job(app, "stalls", docs["long"], "stalls-job")
        t.wait_for(f"{case['name']}: the stall", lambda: fake.connections and
                   os.path.getsize(fake.connections[0]) >= 200000, 60)
        fake.set_mode("normal")
        taking = app.submit("takes", docs["slow"], "application/postscript", "takes-job",
                            [("keyword", "media", A4)])
        t.wait_for(f"{case['name']}: the second job's connection",
                   lambda: len(fake.connections) >= 2, 30)
        if app.job_state("stalls", stalled) != "processing":
            t.fail(f"{case['name']}: the stalled job ended before the second connection opened")
        state = app.wait_job("stalls", stalled, timeout=60)
        if state != "aborted":
            t.fail(f"{case['name']}: the stalled job ended {state}: "
                   f"{job_info(app, 'stalls', stalled)}")
        # Still rendering, its connection open, when the stalled one broke.
        if app.job_state("takes", taking) != "processing":
            t.fail(f"{case['name']}: the second job ended before the stalled one: "
                   f"{job_info(app, 'takes', taking)}")
        check_failed(app, "stalls", stalled, case, since)
        state = app.wait_job("takes", taking, timeout=120)
        if state != "completed":
            t.fail(f"{case['name']}: the second printer's job ended {state}: "
                   f"{job_info(app, 'takes', taking)}")
        decoded, names = printed(options, app, fake, 1, "takes")
        if names != ['@PJL SET JOBNAME="takes-job"']:
            t.fail(f"{case['name']}: the second connection got {names}")
        problems = t.check_output(decoded, [], [[page(1), page(2)]])
        if problems:
            t.fail(f"{case['name']}: " + "; ".join(problems))
        print(f"{case['name']}: the stalled job aborted, the other printer's job printed whole")
    finally:
        fake.close()


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "endings") as app:
        app.env["QD_DEVICE_TIMEOUT"] = str(TIMEOUT)
        app.env["QD_DEVICE_END_TIMEOUT"] = str(END_TIMEOUT)
        app.start()
        docs = {"long": t.make_noisy_pdf(os.path.join(app.dirs["docs"], "long.pdf"), 4),
                "noisy": t.make_noisy_pdf(os.path.join(app.dirs["docs"], "noisy.pdf"), 1)}
        # Ghostscript spends 10 s before its first page.
        docs["slow"] = t.make_ps(os.path.join(app.dirs["docs"], "slow.ps"), 2, pauses={1: 10})
        for kind, doc in DOCUMENTS.items():
            docs[kind] = doc["make"](os.path.join(app.dirs["docs"], f"short.{kind}"))
        for number, case in enumerate(CASES, 1):
            ending_case(options, app, case, number, docs)
        shared_device_case(options, app, docs)
        shared_device_stall_case(options, app, docs)


if __name__ == "__main__":
    t.main(test, sys.argv)
