#!/usr/bin/env python3
"""Clients at once on one network printer: while a long job prints, PDF and
JPEG jobs queue and PWG raster jobs are answered at once (accepted when the
printer is free, server-error-busy otherwise); every accepted job reaches
the printer exactly once and queued jobs print in the order accepted, and
the server answers other requests throughout. Images larger than any paper
and unreadable images fail at once with their reason, and a broken PDF with
Ghostscript's own lines in the job's log; a document format the printer
does not take is refused when it is sent. Right after that load SIGTERM
ends the server cleanly: exit status 0, no signal."""

import os
import http.client
import struct
import sys
import threading
import time
import zlib

import apptest as t

from apptest import A4

QUEUED = [("q1", "application/pdf"), ("q2", "image/jpeg"), ("q3", "application/pdf"),
          ("q4", "image/jpeg")]
# Raster jobs sent while the printer is busy, while another client changes a
# printer's defaults, so the state is saved as they are refused: PAPPL
# 1.3.1 took the two locks involved in opposite orders (state_file.h).
RASTER_TRIES = 12
# The longest a Get-Printer-Attributes may take while the printer is busy.
ANSWER_SECONDS = 10


def png_claiming(width, height):
    """A PNG of a few dozen bytes whose header claims width x height."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b""))


def jpeg_claiming(width, height):
    frame = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    return b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + frame + b"\xff\xd9"


# A PDF whose catalogue names pages that are not there.
BROKEN_PDF = (b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
              b"trailer\n<< /Root 1 0 R >>\n%%EOF\n")

# Each bad document, its job's message, and a line its job logs (the
# children's own lines reach the job's log).
BAD_DOCUMENTS = [
    ("huge-png", "image/png", png_claiming(100000, 100000), "too large to print", None),
    ("huge-jpeg", "image/jpeg", jpeg_claiming(65000, 65000), "too large to print", None),
    ("cut-png", "image/png", b"\x89PNG\r\n\x1a\n\x00\x00", "cannot be read", None),
    ("broken-pdf", "application/pdf", BROKEN_PDF, "Ghostscript found no page",
     "initialise file."),
]


def ipp_attribute(tag, key, value):
    key, value = key.encode(), value.encode()
    return struct.pack(">BH", tag, len(key)) + key + struct.pack(">H", len(value)) + value


def asking_through_the_end(app, printer, clients=8):
    """Clients that keep asking for the printer's attributes over
    connections they keep open, until the server closes them; returns the
    threads. Each connection has had its first answer before any client
    asks again: the server takes new connections on its main loop, under
    the system's lock, which clients asking without pause hold by turns."""
    body = (struct.pack(">BBHI", 1, 1, 0x000B, 1) + b"\x01"
            + ipp_attribute(0x47, "attributes-charset", "utf-8")
            + ipp_attribute(0x48, "attributes-natural-language", "en")
            + ipp_attribute(0x45, "printer-uri", app.uri(printer)) + b"\x03")

    def ask(connection):
        connection.request("POST", f"/ipp/print/{printer}", body, {"Content-Type": "application/ipp"})
        connection.getresponse().read()

    def keep_asking(connection):
        try:
            while True:
                ask(connection)
                # As often as a busy client asks, not in a tight loop.
                time.sleep(0.02)
        except (OSError, http.client.HTTPException):
            pass
        finally:
            connection.close()

    connections = [http.client.HTTPConnection("127.0.0.1", app.port, timeout=30)
                   for _ in range(clients)]
    try:
        for connection in connections:
            ask(connection)
    except (OSError, http.client.HTTPException) as e:
        t.fail(f"a client asking for the printer's attributes got no answer: {e}")
    threads = [threading.Thread(target=keep_asking, args=(c,)) for c in connections]
    for thread in threads:
        thread.start()
    return threads


def raster_request(app, printer, doc, name):
    """Print-Job of PWG raster sent at once over HTTP (ipptool may wait
    before it sends); the job id, or None when the answer is
    server-error-busy."""
    body = (struct.pack(">BBHI", 1, 1, 0x0002, 1) + b"\x01"
            + ipp_attribute(0x47, "attributes-charset", "utf-8")
            + ipp_attribute(0x48, "attributes-natural-language", "en")
            + ipp_attribute(0x45, "printer-uri", app.uri(printer))
            + ipp_attribute(0x42, "requesting-user-name", "apptest")
            + ipp_attribute(0x42, "job-name", name)
            + ipp_attribute(0x49, "document-format", "image/pwg-raster")
            + b"\x02" + ipp_attribute(0x44, "media", A4) + b"\x03")
    with open(doc, "rb") as f:
        body += f.read()
    connection = http.client.HTTPConnection("127.0.0.1", app.port, timeout=120)
    try:
        connection.request("POST", f"/ipp/print/{printer}", body,
                           {"Content-Type": "application/ipp"})
        answer = connection.getresponse().read()
    finally:
        connection.close()
    status = struct.unpack(">H", answer[2:4])[0]
    if status == 0x0507:  # server-error-busy
        return None
    if status != 0:
        t.fail(f"raster job {name}: status 0x{status:04x}")
    at = answer.find(b"\x21\x00\x06job-id\x00\x04")
    return struct.unpack(">i", answer[at + 11:at + 15])[0]


def busy_printer(options, app):
    fake = t.FakePrinter(os.path.join(app.dirs["out"], "busy"), "slow")
    problems, raster_jobs, answers, busy_answers = [], [], [], []
    done = threading.Event()
    try:
        app.add_printer("busy", fake.uri)
        docs = app.dirs["docs"]
        first_doc = t.make_noisy_pdf(os.path.join(docs, "first.pdf"), 2)
        pdf = t.make_pdf(os.path.join(docs, "queued.pdf"), 1)
        jpeg = t.make_jpeg(os.path.join(docs, "queued.jpg"))
        pwg = t.make_pwg(os.path.join(docs, "raster.pwg"), 1)
        first = app.submit("busy", first_doc, "application/pdf", "first",
                           [("keyword", "media", A4), ("integer", "copies", "4"),
                            ("keyword", "multiple-document-handling",
                             "separate-documents-uncollated-copies")])
        t.wait_for("the first job's start", lambda: app.job_state("busy", first) == "processing", 30)

        raster_done = threading.Event()

        def raster_client():
            try:
                for n in range(RASTER_TRIES):
                    job = raster_request(app, "busy", pwg, f"raster{n}")
                    if job:
                        raster_jobs.append((f"raster{n}", job))
                    else:
                        busy_answers.append(n)
            except (t.TestFailure, OSError) as e:
                problems.append(f"raster client: {e}")
            raster_done.set()

        def saver():
            value = False
            while not raster_done.is_set():
                value = not value
                r = app.ipptool("bad", t._request("Set-Printer-Attributes", [], printer_group=[
                    ("boolean", "toner-save-default", "true" if value else "false")]), name="save")
                if r.returncode != 0:
                    problems.append("Set-Printer-Attributes failed while busy: " + r.stdout[-300:])
                    return

        def asker():
            while not done.is_set():
                start = time.time()
                r = app.ipptool("busy", t._request("Get-Printer-Attributes", []), name="ask")
                answers.append(time.time() - start)
                if r.returncode != 0:
                    problems.append("Get-Printer-Attributes failed while busy: " + r.stdout[-300:])
                done.wait(0.2)

        threads = [threading.Thread(target=raster_client), threading.Thread(target=asker),
                   threading.Thread(target=saver)]
        for thread in threads:
            thread.start()
        queued = [(name, app.submit("busy", pdf if fmt == "application/pdf" else jpeg, fmt, name,
                                    [("keyword", "media", A4)]))
                  for name, fmt in QUEUED]
        threads[0].join(timeout=300)
        accepted = [("first", first)] + queued + raster_jobs
        for name, job in accepted:
            state = app.wait_job("busy", job, timeout=240)
            if state != "completed":
                problems.append(f"{name} ended {state}")
        done.set()
        for thread in threads[1:]:
            thread.join(timeout=60)
        if problems:
            t.fail("; ".join(problems))
        if not answers or max(answers) > ANSWER_SECONDS:
            t.fail(f"the server answered slowly while busy: {max(answers or [0]):.1f} s")

        out = os.path.join(app.dirs["out"], "busy.prn")
        with open(out, "wb") as f:
            f.write(fake.received())
        names = [line.split('"')[1] for j in t.decode(options, out).jobs for line in j["pjl"]
                 if line.startswith("@PJL SET JOBNAME")]
        for name, _ in accepted:
            if names.count(name) != 1:
                t.fail(f"{name} reached the printer {names.count(name)} times: {names}")
        if len(names) != len(accepted):
            t.fail(f"the printer got {names}, not the accepted {[n for n, _ in accepted]}")
        order = [n for n in names if not n.startswith("raster")]
        if order != ["first"] + [name for name, _ in QUEUED]:
            t.fail(f"queued jobs printed in the order {order}")
        print("the printer got: " + " ".join(names))
        with open(app.log, errors="replace") as f:
            log = f.read()
        # PAPPL 1.3.1 picks the newest pending job; the queue starts the
        # oldest instead and logs so.
        print(f"{len(busy_answers)} raster requests answered server-error-busy, "
              f"{log.count('Started in the order accepted')} jobs started before newer ones")
        if not busy_answers:
            t.fail("no raster job was sent while the printer was busy")
        print(f"busy printer: {len(accepted)} jobs printed once each in order "
              f"({len(raster_jobs)} of {RASTER_TRIES} raster jobs accepted), "
              f"slowest answer {max(answers):.2f} s")
    finally:
        done.set()
        fake.close()


def bad_documents(options, app):
    app.add_printer("bad", "file://" + app.dirs["out"])
    for name, fmt, data, message, logged in BAD_DOCUMENTS:
        path = os.path.join(app.dirs["docs"], name)
        with open(path, "wb") as f:
            f.write(data)
        start = time.time()
        since = os.path.getsize(app.log)
        job = app.submit("bad", path, fmt, name)
        state = app.wait_job("bad", job, timeout=30)
        info = app.job_attributes("bad", job, ["job-state-message"])
        if state != "aborted" or message not in info.get("job-state-message", ""):
            t.fail(f"{name} ({len(data)} bytes): {state}, {info}")
        if logged:
            with open(app.log, "rb") as f:
                f.seek(since)
                lines = f.read().decode(errors="replace").splitlines()
            if not [line for line in lines if f"[Job {job}]" in line and logged in line]:
                t.fail(f"{name}: no line of job {job} in the log says {logged!r}")
        print(f"{name} ({len(data)} bytes): aborted in {time.time() - start:.1f} s: "
              f"{info['job-state-message']}")
    with open(app.log, errors="replace") as f:
        errors = f.read().count("PNG: Read Error")
    if errors > 10:
        t.fail(f"the PNG reader logged {errors} read errors")

    text = t._request("Print-Job", [("name", "job-name", "bogus"),
                                    ("mimeMediaType", "document-format", "application/x-bogus")],
                      document=os.path.join(app.dirs["docs"], "huge-png"),
                      statuses=["client-error-document-format-not-supported"])
    r = app.ipptool("bad", text, name="bogus")
    if r.returncode != 0:
        t.fail("application/x-bogus was not refused at submission: " + r.stdout[-500:])
    print("application/x-bogus: refused with client-error-document-format-not-supported")
    app.wait_children()
    left = app.leftovers()
    if left:
        t.fail("left behind: " + ", ".join(left))


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "busy") as app:
        app.start()
        bad_documents(options, app)
        busy_printer(options, app)
        # PAPPL 1.3.1 freed its printers and jobs while client threads still
        # used them: a SIGSEGV at the end of one run in two. Clients keep
        # asking while the server ends.
        askers = asking_through_the_end(app, "busy")
        status = app.terminate()
        for thread in askers:
            thread.join(timeout=60)
        if status != 0:
            t.fail(f"after SIGTERM the server ended with {'signal ' + str(-status) if status < 0 else 'status ' + str(status)}:\n"
                   + app.tail_log())
        print("SIGTERM after the load, with 8 clients asking: the server ended with status 0")


if __name__ == "__main__":
    t.main(test, sys.argv)
