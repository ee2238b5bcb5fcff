#!/usr/bin/env python3
"""A job cancelled while it prints still ends with a complete PJL job end and
leaves nothing in the spool or temporary directory, and the next job prints
correctly; four jobs on four printers at once each reach their own device
as one complete job that matches its own submission."""

import os
import re
import sys
import time

import apptest as t

from apptest import A4, A5, LETTER, LETTER_PX, page, grey

# Long enough that it is still printing when it is cancelled: every page
# printed 25 times (pwgfilter makes the copies).
LONG_PAGES, LONG_COPIES = 20, 25

# Four printers, each with its own file device, each job different enough
# that a mixed-up output cannot pass for its own.
CONCURRENT = [
    {"printer": "c1", "pages": 3, "paper": "A4", "format": "application/pdf",
     "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR", '@PJL SET JOBNAME="job-c1"'],
     "want": [[page(1), page(2), page(3)]]},
    {"printer": "c2", "pages": 2, "paper": "A5", "format": "application/pdf",
     "attrs": [("keyword", "media", A5), ("keyword", "print-color-mode", "monochrome")],
     "pjl": ["@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE", '@PJL SET JOBNAME="job-c2"'],
     "want": [[grey(1), grey(2)]]},
    {"printer": "c3", "pages": 2, "paper": "Letter", "format": "application/pdf",
     "attrs": [("keyword", "media", LETTER), ("keyword", "sides", "two-sided-long-edge")],
     "pjl": ["@PJL SET PAPER=LETTER", "@PJL SET DUPLEX=ON", '@PJL SET JOBNAME="job-c3"'],
     "want": [[page(1, LETTER_PX, paper="Letter"), page(2, LETTER_PX, turned=True, paper="Letter")]]},
    {"printer": "c4", "pages": 4, "paper": "A4", "format": "image/pwg-raster",
     "attrs": [("keyword", "media", A4), ("keyword", "print-color-mode", "monochrome")],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=GRAYSCALE", '@PJL SET JOBNAME="job-c4"'],
     "want": [[grey(n, "4958x7017", "A4") for n in range(1, 5)]]},
]


# pwgfilter ends a job it is told to stop during a page with 5768 NUL bytes, which flush
# the printer's decompressor, and then its usual job end: the gzip stream
# is finished and the PJL footer written. So a cancelled job is no longer
# one decodable gzip member, but it is one PJL job with its end.
FLUSH = b"\0" * 5768
JOB_START = b"\x1b%-12345X@PJL \n"
FOOTER = re.compile(rb'\x1b%-12345X(@PJL EOJ NAME="[^"\n]*"\n)?\x1b%-12345X\n\Z')


def cancelled_job_problem(path):
    with open(path, "rb") as f:
        data = f.read()
    enter = b"@PJL ENTER LANGUAGE=PWGRASTER\n"
    if not data.startswith(JOB_START) or data.count(JOB_START) != 1:
        return "not one PJL job"
    if data.count(enter) != 1:
        return "no PJL header that enters PWG raster"
    if FLUSH not in data[data.index(enter):]:
        return "no flush after the cancel"
    if not FOOTER.search(data):
        return "no PJL job end: ends with " + repr(data[-40:])
    return None


def cancel_mid_job(options, app):
    app.add_printer("long", "file://" + app.dirs["out"])
    doc = t.make_pdf(os.path.join(app.dirs["docs"], "long.pdf"), LONG_PAGES)
    out = os.path.join(app.dirs["out"], "long-job.prn")
    job = app.submit("long", doc, "application/pdf", "long-job",
                     [("keyword", "media", A4), ("integer", "copies", str(LONG_COPIES)),
                      ("keyword", "multiple-document-handling", "separate-documents-uncollated-copies")])
    # Cancel once the device has more than the job's header.
    deadline = time.time() + 120
    while not (os.path.exists(out) and os.path.getsize(out) > 4096):
        app.children()
        if time.time() > deadline or app.job_state("long", job) not in ("pending", "processing"):
            t.fail("the long job never started printing: " + app.job_state("long", job))
        time.sleep(0.05)
    app.cancel("long", job)
    state = app.wait_job("long", job)
    if state != "canceled":
        t.fail(f"the cancelled job ended {state}")
    app.wait_children()
    # Stopped between two page copies, the filter ends the job as at the end
    # of its input: one complete job of fewer pages. Stopped during a page,
    # the flush and the job end follow.
    try:
        decoded = t.decode(options, out)
        pages = len(decoded.pages())
        if len(decoded.jobs) != 1 or not 1 <= pages < LONG_PAGES * LONG_COPIES:
            t.fail(f"the cancelled job wrote {len(decoded.jobs)} jobs of {pages} pages in all")
    except t.TestFailure as e:
        problem = cancelled_job_problem(out)
        if problem:
            t.fail(f"the cancelled job's output: {problem} ({e})")
    left = app.leftovers()
    if left:
        t.fail("left behind by the cancelled job: " + ", ".join(left))
    print(f"cancelled job: one PJL job of {os.path.getsize(out)} bytes, ended by its job end")

    doc = t.make_pdf(os.path.join(app.dirs["docs"], "next.pdf"), 2)
    job = app.submit("long", doc, "application/pdf", "next-job", [("keyword", "media", A4)])
    if app.wait_job("long", job) != "completed":
        t.fail("the job after the cancelled one did not complete")
    problems = t.check_output(t.decode(options, os.path.join(app.dirs["out"], "next-job.prn")),
                              ["@PJL SET PAPER=A4"], [[page(1), page(2)]])
    if problems:
        t.fail("the job after the cancelled one: " + "; ".join(problems))


def concurrent_jobs(options, app):
    jobs = []
    for case in CONCURRENT:
        app.add_printer(case["printer"], app.file_device(case["printer"] + ".prn"))
    for case in CONCURRENT:
        name = os.path.join(app.dirs["docs"], case["printer"])
        doc = (t.make_pwg(name + ".pwg", case["pages"], case["paper"]) if case["format"] == "image/pwg-raster"
               else t.make_pdf(name + ".pdf", case["pages"], case["paper"]))
        case["doc"] = doc
    # All four submitted before any has finished.
    for case in CONCURRENT:
        jobs.append(app.submit(case["printer"], case["doc"], case["format"], "job-" + case["printer"],
                               case["attrs"]))
    failures = []
    for case, job in zip(CONCURRENT, jobs):
        state = app.wait_job(case["printer"], job)
        if state != "completed":
            failures.append(f"{case['printer']}: job {state}")
            continue
        decoded = t.decode(options, os.path.join(app.dirs["out"], case["printer"] + ".prn"))
        if len(decoded.jobs) != 1:
            failures.append(f"{case['printer']}: {len(decoded.jobs)} jobs on the device")
        failures += [f"{case['printer']}: {p}" for p in t.check_output(decoded, case["pjl"], case["want"])]
    if failures:
        t.fail("\n  ".join(["jobs printed at once are wrong:"] + failures))
    print("four jobs at once: each device holds its own complete job")


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "cancel") as app:
        app.start()
        cancel_mid_job(options, app)
        concurrent_jobs(options, app)
        left = app.leftovers()
        if left:
            t.fail("left behind: " + ", ".join(left))


if __name__ == "__main__":
    t.main(test, sys.argv)
