#!/usr/bin/env python3
"""The chain through cupsd against its floor: the chain and each stage alone,
on the same documents, in the same interleaved rounds (medians), so a
change in the machine's speed reaches every figure alike.

  chain       the document submitted to the private cupsd's queue of the
              project (pdftopdf, qdpwg-wrapper) and timed from lp to "Job
              completed", CPU that of every process of the job
  driverless  the same through CUPS's driverless PWG queue

  render      Ghostscript renders the pages as the pipeline runs it (ppmraw,
              600 dpi) into /dev/null: drawing and handing the pixels out
  pwgfilter   pwgfilter turns those very pages, from a file, into the job
  zlib        zlib alone compresses the job's PWG raster stream with the
              filter's settings (level -1, window bits 31, memory level 8):
              the part of pwgfilter that the job's format fixes
  wrapper     the project's CUPS filter alone on the document (Ghostscript,
              read-ahead, pwgfilter), outside cupsd
  gstoraster  the driverless chain's own Ghostscript, alone
  spooler     what cupsd and its other filters cost any chain: the
              driverless chain through cupsd minus its own Ghostscript
  floor       the slower of render and pwgfilter, plus the spooler

Wall and CPU (user + system) seconds; CPU of a job through cupsd is the
growth of cupsd's reaped children's time, read when cupsd reports the job
completed (it has reaped every process of the job then); peak RSS of the
wrapper's processes together (sampled in a round of its own, so sampling
costs no timed run). The job's bytes are checked: the wrapper's gzip member
equals pwgfilter's on the same pages and the job cupsd handed to the
queue's file device, and with --baseline DIR (a build of the code before)
both programs' whole jobs equal those that build makes.

    bench/chain_stages.py --pwgfilter P --wrapper W --rcsetup R --printer NAME
        --inf DIR --queue-ppd PPD --pwg-ppd PPD --width N --height N --work DIR
        --server HOST:PORT --cupsd-pid PID --cupsd-log LOG --qd-job FILE
        [--runs N] [--baseline DIR] DOC...
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
import zlib

from job_raster import MARKER, raster_of_job


def fail(text):
    sys.exit(f"FAIL: {text}")


def timed(args, stdout_path, env=None):
    """(wall s, CPU s) of one program run to its end, with every process it
    waited for; fails on a bad status."""
    with open(stdout_path, "wb") as out:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
    if status != 0:
        fail(f"{args[0]} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime


def tree_rss_peak(args, stdout_path, env=None):
    """Peak of the summed resident sets of a program and its descendants, in
    MiB, sampled every 20 ms."""
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL, env=env)
        peak = 0
        while child.poll() is None:
            parents, rss = {}, {}
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    parents[int(pid)] = int(fields[1])
                    rss[int(pid)] = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
                except (OSError, IndexError, ValueError):
                    continue
            total = 0
            for pid in rss:
                p = pid
                while p > 1 and p != child.pid:
                    p = parents.get(p, 0)
                if p == child.pid:
                    total += rss[pid]
            peak = max(peak, total)
            time.sleep(0.02)
    return peak / (1 << 20)


def deflate_cpu(raster):
    """CPU seconds zlib takes to compress the job's raster stream again."""
    start = time.process_time()
    stream = zlib.compressobj(-1, zlib.DEFLATED, 31, 8, zlib.Z_DEFAULT_STRATEGY)
    for at in range(0, len(raster), 1 << 20):
        stream.compress(raster[at:at + (1 << 20)])
    stream.flush()
    return time.process_time() - start


class Cupsd:
    """Jobs through the private cupsd, waited for on its log."""

    def __init__(self, server, pid, log):
        self.server, self.pid, self.log = server, pid, log

    def children_cpu(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")

    def job(self, queue, doc):
        """(wall s, CPU s) of one job from lp until cupsd reports it
        completed. tail feeds the log's lines as they arrive, so the
        waiting takes no CPU from the job."""
        tail = subprocess.Popen(["tail", "-n", "+1", "-F", self.log], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            before = self.children_cpu()
            start = time.monotonic()
            lp = subprocess.run(["lp", "-h", self.server, "-d", queue, "-o", "PageSize=A4", doc],
                                capture_output=True, text=True)
            found = re.search(rf"request id is {re.escape(queue)}-(\d+)", lp.stdout)
            if lp.returncode != 0 or not found:
                fail(f"lp {queue} {doc}: {lp.stderr.strip()}")
            end_line = re.compile(rf"\[Job {found.group(1)}\] "
                                  r"(Job completed\.|Job stopped|.*[Aa]borted)")
            outcome = next((line for line in tail.stdout if end_line.search(line)), "")
            wall = time.monotonic() - start
            cpu = self.children_cpu() - before
        finally:
            tail.kill()
            tail.wait()
        if "Job completed." not in outcome:
            fail(f"job {found.group(1)} on {queue} failed: {outcome.strip() or 'no end'}")
        return wall, cpu


def gzip_member(job_path):
    """The job's bytes from the raster language switch to the end of the
    gzip member: what the printer decodes, identity lines left out."""
    with open(job_path, "rb") as f:
        data = f.read()
    at = data.find(MARKER)
    end = data.rfind(b"\x1b%-12345X", 0, data.rfind(b"\x1b%-12345X"))
    return data[at:end] if at >= 0 and end > at else None


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def median(values):
    return statistics.median(values) if values else float("nan")


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    for name in ("pwgfilter", "wrapper", "rcsetup", "printer", "inf", "queue_ppd", "pwg_ppd",
                 "work"):
        ap.add_argument("--" + name.replace("_", "-"), required=True)
    ap.add_argument("--width", type=int, required=True)
    ap.add_argument("--height", type=int, required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--baseline")
    ap.add_argument("--server", required=True)
    ap.add_argument("--cupsd-pid", type=int, required=True)
    ap.add_argument("--cupsd-log", required=True)
    ap.add_argument("--qd-job", required=True)
    ap.add_argument("docs", nargs="+")
    a = ap.parse_args()

    serverbin = subprocess.run(["cups-config", "--serverbin"], capture_output=True,
                               text=True).stdout.strip() or "/usr/lib/cups"
    gstoraster = os.path.join(serverbin, "filter", "gstoraster")
    bins = {"new": os.path.join(a.work, "bin-new")}
    progs = {"new": (a.pwgfilter, a.wrapper, a.rcsetup)}
    if a.baseline:
        bins["old"] = os.path.join(a.work, "bin-old")
        progs["old"] = tuple(os.path.join(a.baseline, p) for p in
                             ("filter/pwgfilter", "cups/qdpwg-wrapper", "setup/rcsetup"))
    ppds = {}
    with open(a.queue_ppd) as f:
        ppd_text = f.read()
    for key, bindir in bins.items():
        os.makedirs(bindir, exist_ok=True)
        shutil.copy(progs[key][0], os.path.join(bindir, "pwgfilter"))
        shutil.copy(progs[key][2], os.path.join(bindir, f"rcsetup_{a.printer}"))
        ppds[key] = os.path.join(a.work, f"queue-{key}.ppd")
        with open(ppds[key], "w") as f:
            f.write(re.sub(r'^\*QDBinDir: .*$', f'*QDBinDir: "{bindir}"', ppd_text, flags=re.M))

    def wrapper_run(key, doc, out, measure=timed):
        env = dict(os.environ, PPD=ppds[key], TMPDIR=a.work, CUPS_SERVERBIN=serverbin)
        for name in ("TITLE", "OWNER", "PASSWORD", "OUTPUTTRAY"):
            env.pop(name, None)
        return measure([progs[key][1], "1", "bench", "bench", "1", "PageSize=A4", doc], out, env)

    def filter_run(key, pages, out):
        env = dict(os.environ, TMPDIR=a.work)
        for name in ("TITLE", "OWNER", "PASSWORD", "OUTPUTTRAY"):
            env.pop(name, None)
        return timed([progs[key][0], "-pi", f"{a.inf}/paperinfo", "-rc",
                      f"{a.inf}/qd{a.printer}rc", pages], out, env)

    render_args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
                   f"-g{a.width}x{a.height}", "-dFIXEDMEDIA", "-dPDFFitPage", "-dPSFitPage",
                   "-sOutputFile=%stdout"]
    names = [os.path.splitext(os.path.basename(d))[0] for d in a.docs]
    cupsd = Cupsd(a.server, a.cupsd_pid, a.cupsd_log)
    rows = {}
    for name, doc in zip(names, a.docs):
        r = {k: [] for k in ("render", "pwgfilter", "zlib", "wrapper", "gstoraster",
                             "pwgfilter before", "wrapper before", "chain", "driverless")}
        pages = os.path.join(a.work, "stages.ppm")
        job = {k: os.path.join(a.work, f"stages-{k}.prn") for k in bins}
        wjob = {k: os.path.join(a.work, f"wrapper-{k}.prn") for k in bins}
        # The filter's input, made outside the timing: writing gigabytes to
        # a file costs more than drawing them.
        timed(render_args + [doc], pages)
        raster = None
        for _ in range(a.runs):
            r["render"].append(timed(render_args + [doc], os.devnull))
            for key in bins:
                wall_cpu = filter_run(key, pages, job[key])
                r["pwgfilter" if key == "new" else "pwgfilter before"].append(wall_cpu)
            if raster is None:
                raster = raster_of_job(job["new"])
                if raster is None:
                    fail(f"pwgfilter's job for {name} holds no PWG raster stream")
            r["zlib"].append((None, deflate_cpu(raster)))
            for key in bins:
                wall_cpu = wrapper_run(key, doc, wjob[key])
                r["wrapper" if key == "new" else "wrapper before"].append(wall_cpu)
            env = dict(os.environ, PPD=a.pwg_ppd, CUPS_SERVERBIN=serverbin)
            r["gstoraster"].append(timed([gstoraster, "1", "bench", "bench", "1", "", doc],
                                         os.devnull, env))
            r["chain"].append(cupsd.job("qd", doc))
            r["driverless"].append(cupsd.job("pwg", doc))
        r["rss"] = wrapper_run("new", doc, wjob["new"], tree_rss_peak)
        # The job's bytes.
        if gzip_member(wjob["new"]) != gzip_member(job["new"]):
            fail(f"{name}: the wrapper's stream differs from pwgfilter's on the same pages")
        if gzip_member(a.qd_job) != gzip_member(wjob["new"]):
            fail(f"{name}: the job through cupsd differs from the wrapper's")
        if a.baseline:
            if not same_file(job["new"], job["old"]):
                fail(f"{name}: pwgfilter's job differs from the baseline's")
            if not same_file(wjob["new"], wjob["old"]):
                fail(f"{name}: the wrapper's job differs from the baseline's")
        r["bytes"] = len(open(wjob["new"], "rb").read())
        for path in [pages] + list(job.values()) + list(wjob.values()):
            os.remove(path)
        rows[name] = r

    def wall(name, key):
        return median([w for w, _ in rows[name][key]])

    def cpu(name, key):
        return median([c for _, c in rows[name][key]])

    print(f"{'seconds (median)':<30}" + "".join(f"{n + ' wall':>12}{n + ' cpu':>12}"
                                                for n in names))
    lines = [("chain through cupsd", "chain"), ("driverless chain", "driverless"),
             ("Ghostscript alone (render)", "render"), ("pwgfilter alone", "pwgfilter"),
             ("zlib alone", "zlib"), ("wrapper alone", "wrapper"),
             ("driverless Ghostscript", "gstoraster")]
    if a.baseline:
        lines += [("pwgfilter alone, baseline", "pwgfilter before"),
                  ("wrapper alone, baseline", "wrapper before")]
    for label, key in lines:
        cells = ""
        for n in names:
            w = wall(n, key) if key != "zlib" else float("nan")
            cells += f"{w:>12.2f}{cpu(n, key):>12.2f}"
        print(f"{label:<30}" + cells.replace("nan", "  -"))
    print()
    for n in names:
        r = rows[n]
        slower = max(wall(n, "render"), wall(n, "pwgfilter"))
        print(f"{n}: pwgfilter / zlib cpu {cpu(n, 'pwgfilter') / cpu(n, 'zlib'):.2f}, "
              f"pwgfilter wall / zlib {wall(n, 'pwgfilter') / cpu(n, 'zlib'):.2f}; "
              f"wrapper wall / slower stage {wall(n, 'wrapper') / slower:.2f}; "
              f"peak RSS of the wrapper's processes {r['rss']:.0f} MiB; job {r['bytes']} bytes")
        # Each round's floor from that round's stages: the spooler is the
        # driverless chain less its own Ghostscript (a difference below
        # zero is noise and counts as none).
        spooler, floor, ratio = [], [], []
        for i in range(a.runs):
            spooler.append(max(0.0, r["driverless"][i][0] - r["gstoraster"][i][0]))
            floor.append(max(r["render"][i][0], r["pwgfilter"][i][0]) + spooler[-1])
            ratio.append(r["chain"][i][0] / floor[-1])
        print(f"{n}: spooler {median(spooler):.2f} s; floor {median(floor):.2f} s; chain "
              f"{wall(n, 'chain'):.2f} s = {median(ratio):.2f} x floor (median of the rounds' "
              f"ratios), {wall(n, 'chain') / wall(n, 'driverless'):.2f} x driverless")
    print("job bytes: the wrapper's stream equals pwgfilter's on the same pages and the job "
          "through cupsd" + ("; both jobs equal the baseline's byte for byte" if a.baseline else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
