#!/usr/bin/env python3
"""The job history keeps at most the printer's MaxCompletedJobs (100): after
two printed jobs, 150 jobs that are created and cancelled and one more
printed job, Get-Jobs and the state file list exactly the newest 100
completed jobs, the oldest are gone from both, and a restart keeps the
same 100. The printed jobs reached the printer whole."""

import os
import re
import sys

import apptest as t

BOUND = 100
CANCELLED = 150


def create_and_cancel(count):
    """An ipptool file of count Create-Job requests, each job cancelled at once."""
    blocks = []
    for n in range(count):
        for operation, extra in (("Create-Job", f'  ATTR name job-name "history-{n}"'),
                                 ("Cancel-Job", "  ATTR integer job-id $job-id")):
            blocks.append("\n".join([
                "{", f"  NAME \"{operation} {n}\"", f"  OPERATION {operation}",
                "  GROUP operation-attributes-tag",
                "  ATTR charset attributes-charset utf-8",
                "  ATTR naturalLanguage attributes-natural-language en",
                "  ATTR uri printer-uri $uri",
                "  ATTR name requesting-user-name apptest", extra,
                "  STATUS successful-ok", "}"]))
    return "\n".join(blocks) + "\n"


def completed_ids(app):
    text = t._request("Get-Jobs", [("keyword", "which-jobs", "completed"),
                                   ("integer", "limit", "1000"),
                                   ("keyword", "requested-attributes", "job-id")],
                      display=["job-id"])
    r = app.ipptool("hist", text, name="get-jobs")
    if r.returncode != 0:
        t.fail(f"Get-Jobs failed: {r.stdout}{r.stderr}")
    return sorted(int(n) for n in re.findall(r"job-id \(integer\) = (\d+)", r.stdout))


def saved_ids(path):
    with open(path) as f:
        return sorted(int(n) for n in re.findall(r'^Job .* id="(\d+)"', f.read(), re.M))


def print_one(app, doc, name):
    job = app.submit("hist", doc, "image/pwg-raster", name)
    state = app.wait_job("hist", job)
    if state != "completed":
        t.fail(f"the printed job {name} ended {state}")
    return job


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "history") as app:
        app.start()
        out = app.file_device("hist.prn")
        app.add_printer("hist", out)
        doc = t.make_pwg(os.path.join(app.dirs["docs"], "one.pwg"), 1)
        printed = [print_one(app, doc, "first"), print_one(app, doc, "second")]
        r = app.ipptool("hist", create_and_cancel(CANCELLED), name="create-cancel")
        if r.returncode != 0:
            t.fail(f"creating and cancelling {CANCELLED} jobs failed: {r.stdout[-2000:]}")
        last = print_one(app, doc, "last")
        printed.append(last)
        newest = list(range(last - BOUND + 1, last + 1))

        ids = t.poll_until(lambda: (lambda got: got if got == newest else None)(completed_ids(app)),
                           30, 0.5)
        if not ids:
            got = completed_ids(app)
            t.fail(f"Get-Jobs lists {len(got)} completed jobs ({got[:3]}...{got[-3:]}), "
                   f"not the newest {BOUND}, {newest[0]}...{last}")
        state = os.path.join(app.dirs["state"], "qd-printer-app.state")
        if not t.poll_until(lambda: saved_ids(state) == newest, 30, 0.2):
            got = saved_ids(state)
            t.fail(f"the state file lists {len(got)} jobs ({got[:3]}...{got[-3:]}), "
                   f"not the newest {BOUND}")
        with open(state) as f:
            if f"MaxCompletedJobs {BOUND}" not in f.read():
                t.fail(f"the state file does not say MaxCompletedJobs {BOUND}")

        app.stop()
        app.start()
        got = completed_ids(app)
        if got != newest:
            t.fail(f"after a restart Get-Jobs lists {len(got)} completed jobs, not the same {BOUND}")
        decoded = t.decode(options, out[len("file://"):])
        if len(decoded.jobs) != len(printed) or len(decoded.pages()) != len(printed):
            t.fail(f"the printer got {len(decoded.jobs)} jobs of {len(decoded.pages())} pages, "
                   f"not {len(printed)} one-page jobs")
        print(f"{len(printed) + CANCELLED} jobs: Get-Jobs and the state file keep the newest "
              f"{BOUND} ({newest[0]}..{last}), also after a restart")


if __name__ == "__main__":
    t.main(test, sys.argv)
