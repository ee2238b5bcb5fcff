#!/usr/bin/env python3
"""A job cancelled while it prints still ends with a complete PJL job and
leaves nothing in the spool or temporary directory, and the next job prints
correctly; four jobs on four printers at once each reach their own device
as one complete job that matches its own submission."""

import os
import sys
import time

import apptest as t

from apptest import A4, A5, LETTER, LETTER_PX, page, grey

LONG_PAGES = 40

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


def cancel_mid_job(options, app):
    app.add_printer("long", "file://" + app.dirs["out"])
    doc = t.make_pdf(os.path.join(app.dirs["docs"], "long.pdf"), LONG_PAGES)
    out = os.path.join(app.dirs["out"], "long-job.prn")
    job = app.submit("long", doc, "application/pdf", "long-job", [("keyword", "media", A4)])
    # Cancel once the device has more than the job's header.
    deadline = time.time() + 120
    while not (os.path.exists(out) and os.path.getsize(out) > 4096 and app.filter_pids):
        app.children()
        if time.time() > deadline or app.job_state("long", job) not in ("pending", "processing"):
            t.fail("the long job never started printing: " + app.job_state("long", job))
        time.sleep(0.05)
    app.cancel("long", job)
    state = app.wait_job("long", job)
    if state != "canceled":
        t.fail(f"the cancelled job ended {state}")
    app.wait_children()
    decoded = t.decode(options, out)
    pages = len(decoded.pages())
    if len(decoded.jobs) != 1 or not 1 <= pages < LONG_PAGES:
        t.fail(f"the cancelled job wrote {len(decoded.jobs)} jobs of {pages} pages in all")
    left = app.leftovers()
    if left:
        t.fail("left behind by the cancelled job: " + ", ".join(left))
    print(f"cancelled job: one complete job of {pages} of {LONG_PAGES} pages")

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
