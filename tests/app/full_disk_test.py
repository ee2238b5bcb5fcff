#!/usr/bin/env python3
"""A small disk never passes for a printed job. With the server's TMPDIR,
where each job keeps pwgfilter's copy file, on a tmpfs too small for the
copy of one A4 page, an uncollated PDF job of copies=2 prints every page
once, whole (one whole copy of the document). With /tmp, where pwgfilter
spools each page, on a tmpfs too small for one page, a PWG raster job sends
the printer no page at all, only a complete empty job. Either job ends
aborted, never completed, with pwgfilter's reason as its job-state-message:
which directory ran out of room and how much was needed."""

import os
import re
import sys

import apptest as t

from apptest import A4, page

SIZE = r"([0-9]+ bytes|[0-9.]+ [kMG]B)"

CASES = [
    {"name": "copies on a small TMPDIR", "where": "TMPDIR", "size": "8m",
     "make": lambda p: t.make_pdf(p, 2), "ext": "pdf", "format": "application/pdf",
     "attrs": [("keyword", "media", A4), ("integer", "copies", "2"),
               ("keyword", "multiple-document-handling", "separate-documents-uncollated-copies")],
     "reason": lambda app: ("Printed 1 copy of 2 of pages 1 to 2: no room in " +
                            re.escape(app.dirs["tmp"]) + r"/qdpwg-[0-9]+-\w{6} for the copy file "
                            r"of page 1: it needs " + SIZE + ", " + SIZE + " are free"),
     "pages": [[page(1), page(2)]]},
    {"name": "pages on a small /tmp", "where": "/tmp", "size": "4k",
     "make": lambda p: t.make_pwg(p, 2), "ext": "pwg", "format": "image/pwg-raster",
     "attrs": [("keyword", "media", A4)],
     "reason": lambda app: ("The job ends before page 1: no room in /tmp for its spool file: it "
                            "needs " + SIZE + ", " + SIZE + " are free"),
     "pages": None},
]


def run_case(options, case, number):
    with t.AppServer(options, f"fulldisk{number}") as app:
        app.small_tmp(case["size"], case["where"])
        app.start()
        app.add_printer("small", app.file_device("small.prn"))
        doc = case["make"](os.path.join(app.dirs["docs"], "doc." + case["ext"]))
        job = app.submit("small", doc, case["format"], case["name"], case["attrs"])
        state = app.wait_job("small", job)
        info = app.job_attributes("small", job, ["job-state-message", "job-state-reasons"])
        if state != "aborted":
            t.fail(f"{case['name']}: the job ended {state}, not aborted: {info}")
        message = info.get("job-state-message", "")
        if not re.fullmatch(case["reason"](app), message):
            t.fail(f"{case['name']}: the job's message is not pwgfilter's reason: {message!r}")
        decoded = t.decode(options, os.path.join(app.dirs["out"], "small.prn"))
        if case["pages"] is None:
            if decoded.pages():
                t.fail(f"{case['name']}: the printer got {len(decoded.pages())} page(s)")
        else:
            problems = t.check_output(decoded, [], case["pages"])
            if problems:
                t.fail(f"{case['name']}: the printer did not get one whole copy: " +
                       "; ".join(problems))


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils"), ("unshare", "util-linux")])
    for number, case in enumerate(CASES):
        run_case(options, case, number)


if __name__ == "__main__":
    t.main(test, sys.argv)
