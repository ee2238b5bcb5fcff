#!/usr/bin/env python3
"""SIGKILL at several moments leaves the last complete state: after each
kill the server starts again with every printer saved before, its defaults
and vendor settings; the state file is never half written. A job that was
printing when the server was killed is not left "processing": it prints
again from its start."""

import os
import signal
import sys
import time

import apptest as t

from apptest import A4, A5

# Each round changes the state, then kills the server at once or after a
# moment, while it may still be saving.
ROUNDS = [
    {"printer": "k1", "defaults": [("keyword", "media-default", A5),
                                   ("boolean", "toner-save-default", "true")], "delay": 0},
    {"printer": "k2", "defaults": [("keyword", "print-color-mode-default", "monochrome"),
                                   ("integer", "brightness-default", "-2")], "delay": 0.02},
    {"printer": "k3", "defaults": [("keyword", "color-matching-default", "normal")], "delay": 0.3},
]


def kill(app):
    os.killpg(app.process.pid, signal.SIGKILL)
    app.process.wait(timeout=10)
    app.process = None


def state_problems(app, kept):
    listed = app.cli("printers").stdout.split()
    problems = [f"printer {name} is missing" for name in kept if name not in listed]
    for name, defaults in kept.items():
        if name not in listed:
            continue
        shown = app.printer_attributes(name, [n for _, n, _ in defaults])
        problems += [f"{name}: {n} is {shown.get(n)}, not {v}" for _, n, v in defaults
                     if not (shown.get(n) or "").startswith(v)]
    return problems


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "kill") as app:
        app.env["QD_DEVICE_TIMEOUT"] = "60"
        app.start()
        kept = {}
        for number, case in enumerate(ROUNDS, 1):
            name = case["printer"]
            app.add_printer(name, app.file_device(name + ".prn"))
            app.set_printer(name, case["defaults"])
            time.sleep(case["delay"])
            kill(app)
            app.start()
            # Every change saved before stays; the change just made is there
            # whole, in part (the printer without its defaults) or not at
            # all, as far as a save got before the kill.
            problems = state_problems(app, kept)
            if problems:
                t.fail(f"after kill {number}: " + "; ".join(problems))
            listed = app.cli("printers").stdout.split()
            got = "saved" if name in listed and not state_problems(app, {name: case["defaults"]}) \
                else "partly saved" if name in listed else "not yet saved"
            # The change is made again and saved by a clean stop, so the next
            # round starts from a known state.
            if name not in listed:
                app.add_printer(name, app.file_device(name + ".prn"))
            app.set_printer(name, case["defaults"])
            app.stop()
            app.start()
            kept[name] = case["defaults"]
            problems = state_problems(app, kept)
            if problems:
                t.fail(f"after the stop following kill {number}: " + "; ".join(problems))
            print(f"kill {number} ({case['delay']} s after a change): the change was {got}, "
                  f"{len(kept) - 1} earlier printers and their defaults kept")

        # A job printing when the server is killed: the printer has stopped
        # reading, so the job is still processing at the kill.
        fake = t.FakePrinter(os.path.join(app.dirs["out"], "net"), "stall", stall_after=100000)
        try:
            app.add_printer("net", fake.uri)
            doc = t.make_noisy_pdf(os.path.join(app.dirs["docs"], "noisy.pdf"), 4)
            job = app.submit("net", doc, "application/pdf", "killed-job",
                             [("keyword", "media", A4), ("integer", "copies", "6")])
            t.wait_for("the stall", lambda: fake.connections and
                       os.path.getsize(fake.connections[0]) >= 100000, 60)
            app.children()  # notes the job's pwgfilter, for its spool files
            state = app.job_state("net", job)
            if state != "processing":
                t.fail(f"the job is {state} at the kill: {app.job_attributes('net', job, ['job-state-message'])}")
            kill(app)
            fake.set_mode("normal")
            app.start()
            state = app.wait_job("net", job, timeout=120)
            if state != "completed":
                t.fail(f"the job killed while printing ended {state} after the restart")
            kept["net"] = []
            problems = state_problems(app, kept)
            if problems:
                t.fail("after the last kill: " + "; ".join(problems))
            app.wait_children()
            # The killed server's job directory goes with the test's TMPDIR;
            # the killed pwgfilter's page spool files in /tmp must be gone.
            tmpdir = app.dirs["tmp"] + os.sep
            left = [path for path in app.leftovers()
                    if path.startswith("/tmp/") and not path.startswith(tmpdir)]
            if left:
                t.fail("left behind by the killed job: " + ", ".join(left))
            print("a job printing at the kill printed again after the restart; "
                  "its killed children's spool files were removed")
        finally:
            fake.close()


if __name__ == "__main__":
    t.main(test, sys.argv)
