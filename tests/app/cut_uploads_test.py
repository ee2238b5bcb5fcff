#!/usr/bin/env python3
"""A document whose upload ends early is refused, not printed: a client
sends Print-Job promising the whole document (by Content-Length, or in
chunks without the last one) and shuts its side after part of it. A PWG
raster job cut mid-page (an Apple raster one too), or sent whole but
shorter than its page header says, ends aborted with job-data-insufficient and "The document arrived
incomplete: page N ended after L of its H lines.", and the printer gets
the whole pages before it and nothing of the cut page; one cut after a
whole page says so; a cut PDF or JPEG says how many bytes arrived and the
printer gets nothing. The next whole job prints."""

import os
import re
import struct
import sys

import apptest as t
from apptest import A4, page

# pwgfilter, stopped during a page, ends the printer's job with these NUL
# bytes (which flush the printer's decompressor) and then its usual end;
# the job is decoded without them, so the pages that entered the stream
# show.
FLUSH = b"\0" * 5768

PWG_HEADER = 1796
PWG_PAGES = 3


def pwg_pages(data):
    """Each page of a PWG raster stream: where its header starts, where its
    data ends, its height, and (offset, lines so far) after each line
    record."""
    pages, pos = [], 4
    while pos < len(data):
        header = data[pos:pos + PWG_HEADER]
        width, height = struct.unpack(">II", header[372:380])
        pixel = struct.unpack(">I", header[388:392])[0] // 8
        start, pos, y, records = pos, pos + PWG_HEADER, 0, []
        while y < height:
            y += data[pos] + 1
            pos += 1
            x = 0
            while x < width:
                n = data[pos]
                pos += 1
                count = n + 1 if n < 128 else 257 - n
                pos += pixel if n < 128 else count * pixel
                x += count
            records.append((pos, y))
        pages.append({"start": start, "end": pos, "height": height, "records": records})
    return pages


def mid_page(data, number):
    """A cut one byte into the line record in the middle of page number,
    the lines before it and the page's height."""
    p = pwg_pages(data)[number - 1]
    offset, lines = p["records"][len(p["records"]) // 2]
    return offset + 1, f"page {number} ended after {lines} of its {p['height']} lines."


def after_page(data, number):
    return pwg_pages(data)[number - 1]["end"], f"the upload ended after page {number}."


def late_in_file(data, page_number):
    """Three quarters into a two-page document: in its second page, whose
    lines the stream's compression hides here."""
    return len(data) * 3 // 4, re.compile(rf"page {page_number} ended after \d+ of its 7017 lines\.")


def mid_file(data, _):
    cut = len(data) // 2
    return cut, f"the upload ended after {cut} bytes."


# Each case: the document, where it is cut, whether its request is chunked
# and the pages the printer must get.
CASES = [
    {"name": "PWG raster cut mid-page 3", "doc": "pwg", "cut": mid_page, "at": 3,
     "pages": [page(1), page(2)]},
    {"name": "PWG raster cut mid-page 2, chunked", "doc": "pwg", "cut": mid_page, "at": 2,
     "chunked": True, "pages": [page(1)]},
    {"name": "PWG raster cut after page 2", "doc": "pwg", "cut": after_page, "at": 2,
     "pages": [page(1), page(2)]},
    # Sent whole, but the document is shorter than its page header says.
    {"name": "PWG raster that ends mid-page 2, sent whole", "doc": "pwg", "cut": mid_page,
     "at": 2, "whole": True, "pages": [page(1)]},
    {"name": "Apple raster cut in page 2", "doc": "urf", "cut": late_in_file, "at": 2,
     "pages": [page(1)]},
    {"name": "PDF cut mid-file", "doc": "pdf", "cut": mid_file, "pages": []},
    {"name": "JPEG cut mid-file, chunked", "doc": "jpeg", "cut": mid_file, "chunked": True,
     "pages": []},
]

DOCUMENTS = {
    "pwg": ("image/pwg-raster", lambda p: t.make_pwg(p, PWG_PAGES)),
    "pdf": ("application/pdf", lambda p: t.make_pdf(p, 2)),
    "jpeg": ("image/jpeg", t.make_jpeg),
    "urf": ("image/urf", lambda p: t.ghostscript(
        ["-sDEVICE=appleraster", "-r600", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8"],
        t.marked_document_ps(2), p)),
}


def cut_case(options, app, fake, case, docs):
    document_format, _ = DOCUMENTS[case["doc"]]
    with open(docs[case["doc"]], "rb") as f:
        cut, why = case["cut"](f.read(), case.get("at"))
    name = re.sub(r"[^a-z0-9]+", "-", case["name"].lower())
    first = len(fake.connections)
    job = t.send_cut_print_job(app, "cut", docs[case["doc"]], document_format, name, cut,
                               case.get("chunked", False), case.get("whole", False))
    state = app.wait_job("cut", job, timeout=120)
    info = app.job_attributes("cut", job, ["job-state-message", "job-state-reasons"])
    if state != "aborted":
        t.fail(f"{case['name']}: the job ended {state}: {info}")
    message = info.get("job-state-message", "")
    wanted = re.compile("The document arrived incomplete: " +
                        (why.pattern if isinstance(why, re.Pattern) else re.escape(why)))
    if not wanted.fullmatch(message):
        t.fail(f"{case['name']}: the job's message is {message!r}, wanted {wanted.pattern!r}")
    if "job-data-insufficient" not in info.get("job-state-reasons", ""):
        t.fail(f"{case['name']}: job-state-reasons is {info.get('job-state-reasons')!r}")
    received = fake.received(first)
    if not case["pages"]:
        if received:
            t.fail(f"{case['name']}: the printer got {len(received)} bytes")
    else:
        if (FLUSH in received) != (case["cut"] in (mid_page, late_in_file)):
            t.fail(f"{case['name']}: the job's end " +
                   ("has" if FLUSH in received else "lacks") + " the stopped job's NUL bytes")
        out = os.path.join(app.dirs["out"], name + ".prn")
        with open(out, "wb") as f:
            f.write(received.replace(FLUSH, b"", 1))
        problems = t.check_output(t.decode(options, out), [], [case["pages"]])
        if problems:
            t.fail(f"{case['name']}: " + "; ".join(problems))
    print(f"{case['name']}: aborted with \"{message}\", the printer got "
          f"{len(case['pages'])} whole pages")


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "cut") as app:
        app.start()
        fake = t.FakePrinter(os.path.join(app.dirs["out"], "cut"))
        try:
            app.add_printer("cut", fake.uri)
            docs = {kind: make(os.path.join(app.dirs["docs"], "doc." + kind))
                    for kind, (_, make) in DOCUMENTS.items()}
            for case in CASES:
                cut_case(options, app, fake, case, docs)
            # The next whole job prints.
            first = len(fake.connections)
            job = app.submit("cut", docs["pwg"], "image/pwg-raster", "whole",
                             [("keyword", "media", A4)])
            if app.wait_job("cut", job) != "completed":
                t.fail("the whole job after the cut ones did not complete")
            out = os.path.join(app.dirs["out"], "whole.prn")
            with open(out, "wb") as f:
                f.write(fake.received(first))
            problems = t.check_output(t.decode(options, out), [],
                                      [[page(k) for k in range(1, PWG_PAGES + 1)]])
            if problems:
                t.fail("the whole job: " + "; ".join(problems))
            app.wait_children(timeout=30)
            left = app.leftovers()
            if left:
                t.fail("left behind: " + ", ".join(left))
        finally:
            fake.close()


if __name__ == "__main__":
    t.main(test, sys.argv)
