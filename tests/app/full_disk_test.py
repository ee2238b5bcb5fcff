#!/usr/bin/env python3
"""Copies on a small disk: the server's TMPDIR, where each job keeps
pwgfilter's copy file, is a tmpfs too small for the copy of one A4 page.
An uncollated PDF job of copies=2 prints every page once, whole (one whole
copy of the document), and ends aborted, never completed, with pwgfilter's
reason as its job-state-message: how many copies were made, which directory
ran out of room and how much the page needed."""

import os
import re
import sys

import apptest as t

from apptest import A4, page


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils"), ("unshare", "util-linux")])
    with t.AppServer(options, "fulldisk") as app:
        app.small_tmp("8m")
        app.start()
        app.add_printer("small", app.file_device("small.prn"))
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "two.pdf"), 2)
        job = app.submit("small", doc, "application/pdf", "two copies",
                         [("keyword", "media", A4), ("integer", "copies", "2"),
                          ("keyword", "multiple-document-handling",
                           "separate-documents-uncollated-copies")])
        state = app.wait_job("small", job)
        info = app.job_attributes("small", job, ["job-state-message", "job-state-reasons"])
        if state != "aborted":
            t.fail(f"the job ended {state}, not aborted: {info}")
        reason = ("Printed 1 copy of 2 of pages 1 to 2: no room in " + re.escape(app.dirs["tmp"]) +
                  r"/qdpwg-[0-9]+-\w{6} for the copy file of page 1: it needs [0-9.]+ MB, "
                  r"[0-9.]+ MB are free")
        message = info.get("job-state-message", "")
        if not re.fullmatch(reason, message):
            t.fail(f"the job's message is not pwgfilter's reason: {message!r}")
        problems = t.check_output(t.decode(options, os.path.join(app.dirs["out"], "small.prn")),
                                  [], [[page(1), page(2)]])
        if problems:
            t.fail("the printer did not get one whole copy: " + "; ".join(problems))


if __name__ == "__main__":
    t.main(test, sys.argv)
