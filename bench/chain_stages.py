#!/usr/bin/env python3
"""Where the time of the project's chain goes: each stage alone, on the same
documents as the chain benchmark, as CPU seconds (user + system).

  render   Ghostscript renders the pages as PPM (ppmraw, 600 dpi) into
           /dev/null: drawing and handing the pixels out, no reader
  filter   pwgfilter turns that file into the printer's job
  deflate  zlib alone compresses the job's PWG raster stream with the
           filter's settings (level -1, window bits 31, memory level 8):
           the part of 'filter' that the job's format fixes

    bench/chain_stages.py PWGFILTER PAPERINFO RC WIDTH HEIGHT WORKDIR DOC...
"""
import os
import subprocess
import sys
import time
import zlib

from job_raster import raster_of_job


def child_cpu(args, stdout_path):
    """CPU seconds of one program run to its end; fails on a bad status."""
    with open(stdout_path, "wb") as out:
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"FAIL: {args[0]} failed with status {status}")
    return usage.ru_utime + usage.ru_stime


def deflate_cpu(job_path):
    """CPU seconds zlib takes to compress the job's raster stream again."""
    raster = raster_of_job(job_path)
    if raster is None:
        sys.exit(f"FAIL: {job_path} holds no PWG raster stream")
    start = time.process_time()
    stream = zlib.compressobj(-1, zlib.DEFLATED, 31, 8, zlib.Z_DEFAULT_STRATEGY)
    for at in range(0, len(raster), 1 << 20):
        stream.compress(raster[at:at + (1 << 20)])
    stream.flush()
    return time.process_time() - start


def main(argv):
    if len(argv) < 8:
        sys.exit(__doc__.strip().splitlines()[-1])
    pwgfilter, paperinfo, rc, width, height, work = argv[1:7]
    docs = argv[7:]
    rows = {"render": [], "filter": [], "deflate": []}
    for doc in docs:
        pages = os.path.join(work, "stages.ppm")
        job = os.path.join(work, "stages.prn")
        render = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r600",
                  f"-g{width}x{height}", "-dFIXEDMEDIA", "-dPDFFitPage", "-sOutputFile=%stdout", doc]
        rows["render"].append(child_cpu(render, os.devnull))
        # The filter's input, made again outside the timing: writing
        # gigabytes to a file costs more than drawing them.
        child_cpu(render, pages)
        rows["filter"].append(child_cpu([pwgfilter, "-pi", paperinfo, "-rc", rc, pages], job))
        os.remove(pages)
        rows["deflate"].append(deflate_cpu(job))
        os.remove(job)
    names = [os.path.splitext(os.path.basename(d))[0] for d in docs]
    print(f"{'stage (cpu s)':<14}" + "".join(f"{n:>10}" for n in names))
    for stage, values in rows.items():
        print(f"{stage:<14}" + "".join(f"{v:>10.2f}" for v in values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
