#!/usr/bin/env python3
"""The Printer Application's cost over pwgfilter's: a 10-page 600 dpi PWG
raster job sent to the running application, against pwgfilter alone on the
same pages. Prints one table row.

The pages are genpages' mixed document (text, chart and photo pages, A4 at
600 dpi). pwgfilter prints them once from PPM; the raster stream inside
that job is PWG raster, so it is the application's input: the same pixels
on both sides. The application's CPU for a job is the growth of its own
user + system time plus that of the children it reaped (rcsetup, pwgfilter)
from before the job is sent until the job has ended and its children are
gone; it includes receiving the document. pwgfilter's is its own user +
system time; "of it app" is the application's own process alone. The
filter and the application run in turns; figures are medians of --runs
runs (default 5), the ratio the median of the runs' ratios.

    bench/app_bench.py APP PWGFILTER RCSETUP GENPAGES EXAMPLE DATAROOT WORK [--runs N]
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import apptest as t  # noqa: E402
from job_raster import raster_of_job  # noqa: E402

PAGES = 10
TARGET = 1.10


class BenchOptions:
    def __init__(self, app, pwgfilter, rcsetup, example, data_root, work):
        self.app, self.pwgfilter, self.rcsetup = app, pwgfilter, rcsetup
        self.example, self.data_root, self.work = example, data_root, work
        self.checker = None


def cpu_of_run(args, stdout_path, env):
    """User + system seconds of one program run to its end."""
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        t.fail(f"{args[0]} failed with status {status}")
    return usage.ru_utime + usage.ru_stime


def process_cpu(pid):
    """(utime + stime, cutime + cstime) of a process, in seconds: its own
    time and that of the children it reaped."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = [int(v) / os.sysconf("SC_CLK_TCK") for v in fields[11:15]]
    return ticks[0] + ticks[1], ticks[2] + ticks[3]


def job_raster(job_path):
    """The job's raster stream (the whole job is larger than the project's
    decoder takes); fails when there is none."""
    raster = raster_of_job(job_path)
    if raster is None:
        t.fail(f"{os.path.basename(job_path)} holds no PWG raster stream")
    return raster


def bench(argv):
    runs = 5
    if "--runs" in argv:
        i = argv.index("--runs")
        runs = int(argv[i + 1])
        del argv[i:i + 2]
    if len(argv) != 8:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    app_path, pwgfilter, rcsetup, genpages, example, data_root, work = argv[1:]
    options = BenchOptions(app_path, pwgfilter, rcsetup, example, data_root, work)
    with t.AppServer(options, "bench") as app:
        docs = app.dirs["docs"]
        ppm = os.path.join(docs, "pages.ppm")
        if subprocess.run([genpages, "doc", ppm, "-n", str(PAGES)]).returncode != 0:
            t.fail("genpages failed")

        # pwgfilter alone, with the printer's own rc file set to A4 as the
        # application sets it for an A4 job.
        inf = os.path.join(app.printer_dir, "inf")
        rc = os.path.join(docs, "bench.rc")
        with open(os.path.join(inf, f"qd{app.driver}rc")) as f, open(rc, "w") as out:
            out.write(f.read())
        setup = os.path.join(app.dirs["bin"], f"rcsetup_{app.driver}")
        if subprocess.run([setup, "-rcfile", rc, "-pt", "A4"], capture_output=True).returncode != 0:
            t.fail("rcsetup could not set the paper")
        filter_args = [os.path.join(app.dirs["bin"], "pwgfilter"), "-pi", os.path.join(inf, "paperinfo"),
                       "-rc", rc, ppm]
        job = os.path.join(docs, "filter.prn")
        filter_cpu = [cpu_of_run(filter_args, job, app.env)]
        pwg = os.path.join(docs, "pages.pwg")
        raster = job_raster(job)
        with open(pwg, "wb") as f:
            f.write(raster)

        app.start(log_level="warn")
        app.add_printer("bench", "file://" + app.dirs["out"])
        # The filter alone and the application take turns, so a change in
        # the machine's load falls on both sides of each pair alike.
        app_cpu, own_cpu = [], []
        for n in range(runs):
            if n > 0:
                filter_cpu.append(cpu_of_run(filter_args, job, app.env))
            app.wait_children()
            before = process_cpu(app.process.pid)
            job_id = app.submit("bench", pwg, "image/pwg-raster", f"bench-{n}", [("keyword", "media", t.A4)])
            if app.wait_job("bench", job_id, timeout=600) != "completed":
                t.fail("the application did not complete the job")
            app.wait_children()
            after = process_cpu(app.process.pid)
            own_cpu.append(after[0] - before[0])
            app_cpu.append(sum(after) - sum(before))
            out = os.path.join(app.dirs["out"], f"bench-{n}.prn")
            if job_raster(out) != raster:
                t.fail("the application's job does not hold the document's pages")
            os.remove(out)
        app.stop()
        os.remove(ppm)

    f, a = statistics.median(filter_cpu), statistics.median(app_cpu)
    own = statistics.median(own_cpu)
    ratio = statistics.median(x / y for x, y in zip(app_cpu, filter_cpu))
    print(f"{'case':<26}{'pages':>6}{'filter cpu s':>14}{'app cpu s':>11}{'of it app':>11}{'x filter':>10}{'target':>8}")
    print(f"{'app: PWG raster, A4 600dpi':<26}{PAGES:>6}{f:>14.3f}{a:>11.3f}{own:>11.3f}{ratio:>10.2f}{TARGET:>8.2f}")
    if ratio > TARGET:
        print(f"above the target: the application costs {ratio:.2f} x pwgfilter's CPU")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(bench(list(sys.argv)))
    except t.TestFailure as e:
        print("FAIL: " + str(e))
        sys.exit(1)
