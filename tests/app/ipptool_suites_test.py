#!/usr/bin/env python3
"""CUPS's IPP conformance suites (ipptool's ipp-1.1.test, ipp-2.0.test and
ipp-everywhere.test) against the running application, with the documents
they print made here. Every test must pass except the listed ones, each
caused by PAPPL 1.3.1 itself; an unexpected failure fails, and so
does an expected failure that passes (the list must be kept true). Every
job the suites print must reach the device as complete PJL jobs."""

import os
import re
import shutil
import sys
import time

import apptest as t

SUITE_DIR = "/usr/share/cups/ipptool"
# ipp-everywhere.test includes ipp-2.0.test, which includes ipp-1.1.test:
# one run goes through the tests of all three files, and ipptool names the
# file of each, so every job of the suites is printed once.
SUITE_FILES = ["ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"]
SUITES = [("ipp-everywhere.test", "2.0")]

# What PAPPL 1.3.1 itself fails, by suite file and test name: each failed
# expectation of the test (ipptool's "EXPECTED:" line, up to its first
# blank) and the place in PAPPL's source that causes it. A listed test must
# fail with exactly listed expectations.
EXPECTED_FAILURES = {
    ("ipp-1.1.test", "Print-Job with job-hold-until"): {
        "job-state-reasons":
            "pappl/job-ipp.c, _papplJobCopyStateNoLock (line 332): the loop over the job's "
            "reasons stops at PAPPL_JREASON_WARNINGS_DETECTED, so a held job whose only reason "
            "is job-hold-until-specified (0x400000) gets no job-state-reasons at all",
    },
    ("ipp-everywhere.test", "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes"): {
        "overrides-supported":
            "PAPPL 1.3.1 has no page overrides: pappl/printer-driver.c, make_attrs "
            "(job_creation_attributes, line 404) lists no 'overrides' and "
            "pappl/printer-ipp.c, valid_job_attributes (line 1824) takes none, so no "
            "driver can honour what overrides-supported would offer",
    },
}


# PWG raster samples the everywhere suite prints, by raster type: the
# directory name and Ghostscript's colour space and bits.
RASTER_TYPES = {"black_1": ("black-1", "black", 1), "sgray_8": ("sgray-8", "sgray", 8),
                "srgb_8": ("srgb-8", "srgb", 8), "srgb_16": ("srgb-16", "srgb", 16),
                "cmyk_8": ("cmyk-8", "cmyk", 8)}
SAMPLES = [("color.jpg-4x6", "4x6", 1), ("gray.jpg-4x6", "4x6", 1), ("document-a4", "A4", 2),
           ("document-letter", "Letter", 2), ("onepage-a4", "A4", 1), ("onepage-letter", "Letter", 1)]


def make_documents(app, suite_dir):
    """The files the suites name, next to the copies of the suites."""
    t.make_pdf(os.path.join(suite_dir, "document-a4.pdf"), 2, "A4")
    t.make_pdf(os.path.join(suite_dir, "document-letter.pdf"), 2, "Letter")
    t.make_ps(os.path.join(suite_dir, "document-a4.ps"), 2, "A4")
    t.make_ps(os.path.join(suite_dir, "document-letter.ps"), 2, "Letter")
    t.make_jpeg(os.path.join(suite_dir, "color.jpg"))
    t.make_jpeg(os.path.join(suite_dir, "gray.jpg"), grey=True)
    shown = app.printer_attributes("suites", ["pwg-raster-document-resolution-supported",
                                              "pwg-raster-document-type-supported"])
    resolutions = re.findall(r"(\d+)dpi", shown.get("pwg-raster-document-resolution-supported", ""))
    types = [v for v in shown.get("pwg-raster-document-type-supported", "").split(",") if v in RASTER_TYPES]
    if not resolutions or not types:
        t.fail(f"the printer names no PWG raster resolutions or types: {shown}")
    # ipptool reads every file its suite names before it runs a test, also
    # for the tests it will skip; the samples of resolutions and types the
    # printer does not offer stay empty and are never sent.
    for dpi in ("150", "180", "300", "360", "600", "720"):
        for kind, (folder, space, bits) in RASTER_TYPES.items():
            d = os.path.join(suite_dir, f"pwg-raster-samples-{dpi}dpi", folder)
            os.makedirs(d, exist_ok=True)
            for name, paper, pages in SAMPLES:
                path = os.path.join(d, f"{name}-{folder}-{dpi}dpi.pwg")
                if dpi in resolutions and kind in types:
                    t.make_pwg(path, pages, paper, int(dpi), space, bits)
                else:
                    open(path, "wb").close()


def run_suite(app, suite_dir, suite, version):
    """{(file, name): (PASS|FAIL|SKIP, [failed expectations])} and the report."""
    r = t.run(["ipptool", "-I", "-R", "-T", "60", "-V", version, "-f", "document-a4.pdf", "-t",
               app.uri("suites"), suite], cwd=suite_dir, env=app.env, timeout=900)
    results, current, seen, last = {}, suite, {}, None
    for line in r.stdout.splitlines():
        m = re.match(r'^"(.*)":$', line)
        if m:
            current = os.path.basename(m.group(1))
            continue
        m = re.match(r"^\s+(.+?)\s+\[(PASS|FAIL|SKIP)\]$", line)
        if m:
            key = (current, m.group(1))
            seen[key] = seen.get(key, 0) + 1
            if seen[key] > 1:
                key = (current, f"{m.group(1)} #{seen[key]}")
            results[key] = (m.group(2), [])
            last = key
            continue
        m = re.match(r"^\s+EXPECTED: (\S+)", line)
        if m and last:
            results[last][1].append(m.group(1))
        elif last and results[last][0] == "FAIL" and re.match(r"^\s+Duplicate ", line):
            results[last][1].append(line.strip())  # a fault in the response itself
    if not results:
        t.fail(f"ipptool ran no tests of {suite}: {r.stdout}{r.stderr}")
    return results, r.stdout


def judge(key, result, expectations):
    """Why this outcome is not the listed one, or None."""
    listed = EXPECTED_FAILURES.get((key[0], re.sub(r" #\d+$", "", key[1])))
    if result == "FAIL":
        if not listed:
            return f"unexpected failure: {key[0]}: {key[1]} ({', '.join(expectations) or 'no expectation named'})"
        extra = [e for e in expectations if e not in listed]
        if extra or not expectations:
            return f"unexpected failure: {key[0]}: {key[1]}: {', '.join(extra) or 'status'}"
    elif result == "PASS" and listed:
        return f"passes now, remove it from the list: {key[0]}: {key[1]}"
    return None


def wait_idle(app, timeout=300):
    """Waits until no job of the printer is pending or printing (a job the
    suites hold stays held)."""
    text = """{
  NAME "Get-Jobs"
  OPERATION Get-Jobs
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword which-jobs not-completed
  ATTR keyword requested-attributes job-id,job-state
  STATUS successful-ok
  DISPLAY job-state
}
"""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = app.ipptool("suites", text, name="get-jobs")
        states = re.findall(r"job-state \(enum\) = (\S+)", r.stdout)
        if r.returncode == 0 and all(s == "pending-held" for s in states):
            return
        time.sleep(0.5)
    t.fail("the suites' jobs did not finish")


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    for suite in SUITE_FILES:
        if not os.path.exists(os.path.join(SUITE_DIR, suite)):
            t.skip(f"{SUITE_DIR}/{suite} is missing (package cups-ipp-utils)")
    with t.AppServer(options, "ipptool") as app:
        suite_dir = os.path.join(app.root, "suites")
        os.makedirs(suite_dir)
        for suite in SUITE_FILES:
            shutil.copy(os.path.join(SUITE_DIR, suite), suite_dir)
        app.start()
        app.add_printer("suites", "file://" + app.dirs["out"])
        make_documents(app, suite_dir)

        wrong, reports = [], []
        counts = {"PASS": 0, "FAIL": 0, "SKIP": 0}
        for suite, version in SUITES:
            results, report = run_suite(app, suite_dir, suite, version)
            reports.append(report)
            for key, (result, expectations) in results.items():
                counts[result] += 1
                why = judge(key, result, expectations)
                if why and why not in wrong:
                    wrong.append(why)
        print("ipptool: {PASS} passed, {FAIL} failed, {SKIP} skipped".format(**counts))

        wait_idle(app)
        problems = []
        outputs = sorted(os.listdir(app.dirs["out"]))
        for name in outputs:
            try:
                decoded = t.decode(options, os.path.join(app.dirs["out"], name))
                if not decoded.pages():
                    problems.append(f"{name}: no pages")
            except t.TestFailure as e:
                problems.append(str(e))
        if not outputs:
            problems.append("the suites' jobs wrote nothing to the device")

        if wrong or problems:
            for report in reports:
                print(report)
            t.fail("\n  ".join(["ipptool suites:"] + wrong + problems))
        print(f"{len(outputs)} device outputs of the suites decoded")


if __name__ == "__main__":
    t.main(test, sys.argv)
