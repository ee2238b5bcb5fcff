#!/usr/bin/env python3
"""A job's lines in the application's log carry their numbers: the job
number where the printer starts it, the bytes of document data received,
the impressions completed, and the port the server listens on. The
C library of Debian 13 drops or cuts these numbers in PAPPL 1.3.1's own
formatting (app/fences/pappl_log.cpp)."""

import os
import re
import sys

import apptest as t


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "lognum") as app:
        app.start()
        app.add_printer("numbers", app.file_device("numbers.prn"))
        # Big enough for a byte count of several digits.
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "numbers.pdf"), 3)
        size = os.path.getsize(doc)
        job = app.submit("numbers", doc, "application/pdf", "numbers")
        if app.wait_job("numbers", job) != "completed":
            t.fail(f"job {job} did not complete:\n" + app.tail_log())

        def read_log():
            with open(app.log, errors="replace") as f:
                return f.read()

        want = [f"[Printer numbers] Starting job {job}.",
                f"[Job {job}] Received {size} bytes of document data.",
                f"[Job {job}] Completed, job-impressions-completed=3."]
        # The last line follows the job's state by a moment.
        t.poll_until(lambda: all(line in read_log() for line in want), 10)
        text = read_log()
        missing = [line for line in want if line not in text]
        listening = re.search(r"listening for connections on '[^']*:(\d*)'", text)
        if not listening or listening.group(1) != str(app.port):
            missing.append(f"listening for connections on '...:{app.port}' "
                           f"(found {listening.group(0) if listening else 'no such line'})")
        if missing:
            job_lines = [line for line in text.splitlines() if f"Job {job}" in line]
            t.fail("the log lacks: " + "; ".join(missing) + "\nthe job's lines:\n" +
                   "\n".join(job_lines[-20:]))
        print(f"job {job}: its start, its {size} bytes, its 3 impressions and port {app.port} "
              "are in the log")


if __name__ == "__main__":
    t.main(test, sys.argv)
