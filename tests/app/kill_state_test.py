#!/usr/bin/env python3
"""SIGKILL at several moments leaves the last complete state: a change is
saved before its client hears it was made, so after each kill the server
starts again with every printer added before, its defaults and vendor
settings, and every job it accepted; the state file is never half written.
A job that was printing when the server was killed is not left
"processing": it prints again from its start, and the killed job's
directory and page spool files are removed, while job directories that are
not a dead server's (a running process's, another user's, a link) are left
alone."""

import glob
import os
import pwd
import subprocess
import sys
import time

import apptest as t

from apptest import A4, A5

# Each round changes the state, then kills the server at once or after a
# moment, while its main loop may still be saving the change again.
ROUNDS = [
    {"printer": "k1", "defaults": [("keyword", "media-default", A5),
                                   ("boolean", "toner-save-default", "true")], "delay": 0},
    {"printer": "k2", "defaults": [("keyword", "print-color-mode-default", "monochrome"),
                                   ("integer", "brightness-default", "-2")], "delay": 0.02},
    {"printer": "k3", "defaults": [("keyword", "color-matching-default", "normal")], "delay": 0.3},
]


def job_dirs(app):
    return sorted(glob.glob(os.path.join(app.dirs["tmp"], "qdpwg-*")))


def plant_decoys(app):
    """Job directories the next server must leave alone, each with a file:
    one of a running process (this test), one of another user, and a link
    to a directory elsewhere; the name of a process that has ended."""
    ended = subprocess.Popen(["true"])
    ended.wait()
    tmp, outside = app.dirs["tmp"], os.path.join(app.dirs["out"], "elsewhere")
    decoys = {"running": os.path.join(tmp, f"qdpwg-{os.getpid()}-abcdef"),
              "other user's": os.path.join(tmp, f"qdpwg-{ended.pid}-ghijkl"),
              "link": os.path.join(tmp, f"qdpwg-{ended.pid}-mnopqr")}
    for path in (decoys["running"], decoys["other user's"], outside):
        os.makedirs(path)
        with open(os.path.join(path, "qdqdcolor600rc"), "w") as f:
            f.write("[keep]\n")
    os.symlink(outside, decoys["link"])
    nobody = pwd.getpwnam("nobody")
    if os.geteuid() == 0:
        os.chown(decoys["other user's"], nobody.pw_uid, nobody.pw_gid)
    else:
        del decoys["other user's"]  # every directory a user makes is its own
    decoys["outside"] = outside
    return decoys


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
            app.sigkill()
            app.start()
            # Every change answered before the kill is there whole: the
            # server saves a change before it answers, whatever its main
            # loop's own save had reached.
            kept[name] = case["defaults"]
            problems = state_problems(app, kept)
            if problems:
                t.fail(f"after kill {number}: " + "; ".join(problems))
            # A clean stop then keeps them too.
            app.stop()
            app.start()
            problems = state_problems(app, kept)
            if problems:
                t.fail(f"after the stop following kill {number}: " + "; ".join(problems))
            print(f"kill {number} ({case['delay']} s after a change): the change was kept, "
                  f"with {len(kept) - 1} earlier printers and their defaults")

        # A job killed just after its client heard it was taken.
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "taken.pdf"), 1)
        job = app.submit("k1", doc, "application/pdf", "taken-job")
        app.sigkill()
        app.start()
        state = app.job_state("k1", job)
        if state == "unknown":
            t.fail("a job accepted just before the kill is gone after the restart")
        state = app.wait_job("k1", job, timeout=120)
        if state != "completed":
            t.fail(f"the job accepted just before the kill ended {state} after the restart")
        print("a job killed just after it was accepted was found after the restart, and printed")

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
            app.sigkill()
            killed = job_dirs(app)
            if not killed:
                t.fail("the killed job left no job directory: the test shows nothing")
            decoys = plant_decoys(app)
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
            # The killed job's directory and its pwgfilter's page spool
            # files are gone; the decoys are as they were.
            kept_paths = [os.path.join(path, "qdqdcolor600rc")
                          for name, path in decoys.items() if name != "link"]
            left = [path for path in app.leftovers() if path not in kept_paths]
            left += [path for path in killed if os.path.lexists(path)]
            if left:
                t.fail("left behind by the killed job: " + ", ".join(left))
            for name, path in decoys.items():
                if not os.path.exists(os.path.join(path, "qdqdcolor600rc")):
                    t.fail(f"the {name} job directory {path} was touched")
            if not os.path.islink(decoys["link"]):
                t.fail("the link named like a job directory was removed")
            print(f"a job printing at the kill printed again after the restart; its directory "
                  f"{os.path.basename(killed[0])} and its killed children's spool files were "
                  f"removed, {len(decoys)} decoys were left alone")
        finally:
            fake.close()


if __name__ == "__main__":
    t.main(test, sys.argv)
