#!/usr/bin/env python3
"""SIGTERM while a job prints, and still prints when the end's bound of
10 s comes (its document is slow to render): the server ends within 15 s
with exit status 0 and says at warning level that the job prints again
from its first page after the next start; the job's children end with
the server and the printer's connection closes. After a restart the log
says it again, the job prints whole, once, and ends completed, and
nothing of the first run is left behind."""

import os
import sys
import time

import apptest as t
from apptest import A4, page

# Ghostscript spends this long before page 1: the job still prints at the
# end's bound.
PAUSE = 24

END_LINE = "[Printer ending] Job {} was printing when the server ended: it prints again from " \
    "its first page after the next start."
LOAD_LINE = "[Printer ending] Job {} was printing when the server ended: it prints again from " \
    "its first page."


def warned(app, line):
    """Whether the log has that line at warning level."""
    with open(app.log, errors="replace") as f:
        return any(entry.startswith("W ") and entry.rstrip().endswith(line) for entry in f)


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "ending") as app:
        app.start()
        fake = t.FakePrinter(os.path.join(app.dirs["out"], "ending"))
        try:
            app.add_printer("ending", fake.uri)
            doc = t.make_ps(os.path.join(app.dirs["docs"], "slow.ps"), 3, pauses={1: PAUSE})
            job = app.submit("ending", doc, "application/postscript", "ending-job",
                             [("keyword", "media", A4)])
            # Ghostscript spends its pause before page 1.
            t.wait_for("Ghostscript",
                       lambda: any(t.process_name(pid) == "gs" for pid in app.children()), 60)
            children = app.children()
            if app.job_state("ending", job) != "processing" or not fake.connections:
                t.fail(f"the job is {app.job_state('ending', job)} at the SIGTERM: the test "
                       "shows nothing")
            start = time.time()
            status = app.terminate(timeout=15)
            took = time.time() - start
            if status != 0:
                t.fail(f"the server's exit status after SIGTERM is {status}")
            if not warned(app, END_LINE.format(job)):
                t.fail("the server did not say at its end that the job prints again:\n" +
                       app.tail_log())
            left = t.poll_until(lambda: not any(t.process_running(pid) for pid in children), 3)
            if not left:
                t.fail("the job's children outlived the server: " +
                       " ".join(str(pid) for pid in children if t.process_running(pid)))
            # Only what this host had queued still arrives, then the end.
            if not fake.ends[0].wait(30):
                t.fail("the printer's connection stayed open after the server ended")
            print(f"SIGTERM while the job printed: the server ended in {took:.1f} s with status 0, "
                  "saying the job prints again; its children ended with it")

            app.start()
            if not warned(app, LOAD_LINE.format(job)):
                t.fail("the restarted server did not say that the job prints again:\n" +
                       app.tail_log())
            state = app.wait_job("ending", job, timeout=120)
            if state != "completed":
                t.fail(f"the job ended {state} after the restart")
            out = os.path.join(app.dirs["out"], "restarted.prn")
            with open(out, "wb") as f:
                f.write(fake.received(1))
            decoded = t.decode(options, out)
            names = [line for j in decoded.jobs for line in j["pjl"]
                     if line.startswith("@PJL SET JOBNAME")]
            if names != ['@PJL SET JOBNAME="ending-job"']:
                t.fail(f"after the restart the printer got {names}")
            problems = t.check_output(decoded, [], [[page(1), page(2), page(3)]])
            if problems:
                t.fail("the job after the restart: " + "; ".join(problems))
            app.wait_children(timeout=30)
            left = app.leftovers()
            if left:
                t.fail("left behind: " + ", ".join(left))
            print("after the restart the log said so again, and the job printed whole once")
        finally:
            fake.close()


if __name__ == "__main__":
    t.main(test, sys.argv)
