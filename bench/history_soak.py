#!/usr/bin/env python3
"""The Printer Application's memory over many small jobs, with its job
history bounded (MaxCompletedJobs 100): --jobs jobs (default 1000) go to
one printer, every --printed-every'th (default 10) a printed one-page PWG
raster job, the others created and cancelled at once. After every 100 jobs
it prints the server's resident memory, the completed jobs Get-Jobs lists
and the state file's size; a history that is trimmed keeps all three flat.
A benchmark, not a test: it reports, and fails only when a job fails.

    bench/history_soak.py APP PWGFILTER RCSETUP EXAMPLE DATAROOT WORK [--jobs N] [--printed-every K]
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import apptest as t  # noqa: E402
from app_bench import BenchOptions  # noqa: E402

STEP = 100


def option(argv, name, default):
    if name not in argv:
        return default
    i = argv.index(name)
    value = int(argv[i + 1])
    del argv[i:i + 2]
    return value


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+) kB", f.read()).group(1)) / 1024


def created_and_cancelled(count, first):
    blocks = []
    for n in range(first, first + count):
        for operation, extra in (("Create-Job", f'  ATTR name job-name "soak-{n}"'),
                                 ("Cancel-Job", "  ATTR integer job-id $job-id")):
            blocks.append("\n".join([
                "{", f"  OPERATION {operation}", "  GROUP operation-attributes-tag",
                "  ATTR charset attributes-charset utf-8",
                "  ATTR naturalLanguage attributes-natural-language en",
                "  ATTR uri printer-uri $uri", "  ATTR name requesting-user-name soak", extra,
                "  STATUS successful-ok", "}"]))
    return "\n".join(blocks) + "\n"


def completed_count(app):
    text = t._request("Get-Jobs", [("keyword", "which-jobs", "completed"),
                                   ("integer", "limit", "100000"),
                                   ("keyword", "requested-attributes", "job-id")],
                      display=["job-id"])
    return len(re.findall(r"job-id \(integer\) = ", app.ipptool("soak", text, name="jobs").stdout))


def soak(argv):
    jobs = option(argv, "--jobs", 1000)
    every = option(argv, "--printed-every", 10)
    if len(argv) != 7:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    options = BenchOptions(*argv[1:])
    with t.AppServer(options, "soak") as app:
        app.start(log_level="warn")
        app.add_printer("soak", "file://" + app.dirs["out"])
        doc = t.make_pwg(os.path.join(app.dirs["docs"], "one.pwg"), 1)
        state = os.path.join(app.dirs["state"], "qd-printer-app.state")
        print(f"{'jobs':>6}{'resident MB':>13}{'history':>9}{'state file KB':>15}")
        print(f"{0:>6}{resident_mb(app.process.pid):>13.1f}{0:>9}{0:>15}")
        done = 0
        while done < jobs:
            step = min(STEP, jobs - done)
            printed = [n for n in range(done, done + step) if (n + 1) % every == 0]
            cancelled = step - len(printed)
            r = app.ipptool("soak", created_and_cancelled(cancelled, done), name="soak")
            if r.returncode != 0:
                t.fail(f"creating and cancelling jobs failed: {r.stdout[-500:]}")
            for n in printed:
                job = app.submit("soak", doc, "image/pwg-raster", f"soak-{n}")
                if app.wait_job("soak", job) != "completed":
                    t.fail(f"printed job {n} did not complete")
                os.remove(os.path.join(app.dirs["out"], f"soak-{n}.prn"))
            done += step
            # The history is trimmed once a second.
            history = t.poll_until(lambda: (lambda c: c if c <= 100 else None)(completed_count(app)),
                                   10, 0.5) or completed_count(app)
            size = os.path.getsize(state) / 1024 if os.path.exists(state) else 0
            print(f"{done:>6}{resident_mb(app.process.pid):>13.1f}{history:>9}{size:>15.1f}")
        app.stop()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(soak(list(sys.argv)))
    except t.TestFailure as e:
        print("FAIL: " + str(e))
        sys.exit(1)
