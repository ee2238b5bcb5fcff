#!/usr/bin/env python3
"""Documents of every accepted format printed through the running
application reach the device as complete PJL jobs with the job's settings:
decoded page count and order, paper size, colour or grey, back sides
turned, the pages page-ranges chooses, the resolution print-quality asks
for, a paper the printer refuses failing its job rather than printing on
another, and nothing of the jobs left in the spool or temporary
directory."""

import os
import sys

import apptest as t

from apptest import A4, A5, page, grey


# Each case: the document, its format, the job's attributes, PJL lines the
# header must hold, the pages the printer must get (a list of page lists:
# the output must be one of them), and for Ghostscript's documents the
# impressions the job must report as completed, one a page it rendered.
CASES = [
    {"name": "multi-page-pdf", "make": lambda p: t.make_pdf(p, 3), "ext": "pdf",
     "format": "application/pdf", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR", "@PJL SET DUPLEX=OFF",
             '@PJL SET JOBNAME="multi-page-pdf"'],
     "pages": [[page(1), page(2), page(3)]], "impressions": 3},
    {"name": "colour-jpeg", "make": lambda p: t.make_jpeg(p), "ext": "jpg",
     "format": "image/jpeg", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR"],
     "pages": [[page("top-left")]]},
    {"name": "png", "make": lambda p: t.ghostscript(["-sDEVICE=png16m", "-r100"],
                                                    t.marked_document_ps(1), p), "ext": "png",
     "format": "image/png", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4"],
     "pages": [[page("top-left")]]},
    {"name": "pwg-raster", "make": lambda p: t.make_pwg(p, 2), "ext": "pwg",
     "format": "image/pwg-raster", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR", "@PJL SET DUPLEX=OFF"],
     "pages": [[page(1), page(2)]]},
    {"name": "apple-raster", "make": lambda p: t.ghostscript(
        ["-sDEVICE=appleraster", "-r600", "-dcupsColorSpace=19", "-dcupsBitsPerColor=8"],
        t.marked_document_ps(2), p), "ext": "urf",
     "format": "image/urf", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4"],
     "pages": [[page(1), page(2)]]},
    {"name": "postscript", "make": lambda p: t.make_ps(p, 2), "ext": "ps",
     "format": "application/postscript", "attrs": [("keyword", "media", A4)],
     "pjl": ["@PJL SET PAPER=A4", "@PJL SET RENDERMODE=COLOR"],
     "pages": [[page(1), page(2)]], "impressions": 2},
    {"name": "pdf-collated-copies-duplex", "make": lambda p: t.make_pdf(p, 2), "ext": "pdf",
     "format": "application/pdf",
     "attrs": [("keyword", "media", A4), ("integer", "copies", "2"),
               ("keyword", "sides", "two-sided-long-edge"),
               ("keyword", "multiple-document-handling", "separate-documents-collated-copies")],
     "pjl": ["@PJL SET DUPLEX=ON", "@PJL SET PAPER=A4"],
     # Each copy one sheet with page 2 turned on its back.
     "pages": [[page(1), page(2, turned=True), page(1), page(2, turned=True)]],
     "impressions": 4},
    {"name": "pdf-uncollated-copies", "make": lambda p: t.make_pdf(p, 2), "ext": "pdf",
     "format": "application/pdf",
     "attrs": [("keyword", "media", A4), ("integer", "copies", "2"),
               ("keyword", "multiple-document-handling", "separate-documents-uncollated-copies")],
     "pjl": ["@PJL SET DUPLEX=OFF"],
     "pages": [[page(1), page(1), page(2), page(2)]]},
    {"name": "mono-a5", "make": lambda p: t.make_pdf(p, 1, paper="A5"), "ext": "pdf",
     "format": "application/pdf",
     "attrs": [("keyword", "media", A5), ("keyword", "print-color-mode", "monochrome")],
     "pjl": ["@PJL SET PAPER=A5", "@PJL SET RENDERMODE=GRAYSCALE"],
     "pages": [[grey(1)]]},
    # page-ranges on every path that has pages to choose from.
    {"name": "pdf-page-ranges", "make": lambda p: t.make_pdf(p, 4), "ext": "pdf",
     "format": "application/pdf",
     "attrs": [("keyword", "media", A4), ("rangeOfInteger", "page-ranges", "2-3")],
     "pjl": [], "pages": [[page(2), page(3)]]},
    {"name": "postscript-page-ranges", "make": lambda p: t.make_ps(p, 3), "ext": "ps",
     "format": "application/postscript",
     "attrs": [("keyword", "media", A4), ("rangeOfInteger", "page-ranges", "3-3")],
     "pjl": [], "pages": [[page(3)]]},
    {"name": "pwg-raster-page-ranges", "make": lambda p: t.make_pwg(p, 3), "ext": "pwg",
     "format": "image/pwg-raster",
     "attrs": [("keyword", "media", A4), ("rangeOfInteger", "page-ranges", "2-3")],
     "pjl": [], "pages": [[page(2), page(3)]]},
    # print-quality sets the resolution mode (APTMODE=ON is Fine) unless the
    # job sets it itself; the printer's default is Normal here.
    {"name": "quality-high", "make": lambda p: t.make_pdf(p, 1), "ext": "pdf",
     "format": "application/pdf", "attrs": [("keyword", "media", A4), ("enum", "print-quality", "5")],
     "pjl": ["@PJL SET APTMODE=ON"], "pages": [[page(1)]]},
    {"name": "quality-draft", "make": lambda p: t.make_pdf(p, 1), "ext": "pdf",
     "format": "application/pdf", "attrs": [("keyword", "media", A4), ("enum", "print-quality", "3")],
     "pjl": ["@PJL SET APTMODE=OFF"], "pages": [[page(1)]]},
    {"name": "quality-high-resolution-normal", "make": lambda p: t.make_pdf(p, 1), "ext": "pdf",
     "format": "application/pdf",
     "attrs": [("keyword", "media", A4), ("enum", "print-quality", "5"),
               ("keyword", "resolution", "normal")],
     "pjl": ["@PJL SET APTMODE=OFF"], "pages": [[page(1)]]},
]

# print-scaling of Ghostscript's documents: a Letter or A5 page whose mark
# is centred 80 points from its top and left edges (page 2: 125 from the
# left), printed on A4 (594.96 x 842.04 points at 600 dpi). Where the mark
# lands tells the placement:
#   Letter fit   scale 0.9722, 36.04 above   -> 77.77, 113.81 points
#   Letter fill  scale 1.0632, 27.86 cut off each side -> 57.20, 85.05
#   Letter none  8.52 cut off each side, 25.02 above   -> 71.48, 105.02
#   A5 none      87.48 beside, 123.52 above            -> 167.48, 203.52
# auto and auto-fit fit a page larger than the paper and print a smaller
# one at its size.
LETTER_FIT, LETTER_FILL, LETTER_NONE = (0.1307, 0.1352), (0.0961, 0.1010), (0.1201, 0.1247)
A5_NONE = (0.2815, 0.2417)


def scaled(name, make, ext, mode, at, ranges=None):
    fmt = "application/pdf" if ext == "pdf" else "application/postscript"
    attrs = [("keyword", "media", A4)]
    if mode:
        attrs.append(("keyword", "print-scaling", mode))
    if ranges:
        attrs.append(("rangeOfInteger", "page-ranges", ranges))
    pages = [page(n, at=xy) for n, xy in at]
    return {"name": name, "make": make, "ext": ext, "format": fmt, "attrs": attrs,
            "pjl": ["@PJL SET PAPER=A4"], "pages": [pages], "impressions": len(pages)}


CASES += [
    scaled("pdf-letter-fit", lambda p: t.make_pdf(p, 1, paper="Letter"), "pdf", "fit",
           [(1, LETTER_FIT)]),
    scaled("pdf-letter-fill", lambda p: t.make_pdf(p, 1, paper="Letter"), "pdf", "fill",
           [(1, LETTER_FILL)]),
    scaled("pdf-letter-none-pages-2-3", lambda p: t.make_pdf(p, 3, paper="Letter"), "pdf", "none",
           [(2, (LETTER_NONE[0] + 45 / 594.96, LETTER_NONE[1])),
            (3, (LETTER_NONE[0] + 90 / 594.96, LETTER_NONE[1]))], ranges="2-3"),
    scaled("pdf-letter-auto-fit", lambda p: t.make_pdf(p, 1, paper="Letter"), "pdf", "auto-fit",
           [(1, LETTER_FIT)]),
    scaled("pdf-a5-auto", lambda p: t.make_pdf(p, 1, paper="A5"), "pdf", "auto", [(1, A5_NONE)]),
    # No print-scaling: the advertised print-scaling-default, auto.
    scaled("pdf-a5-default-scaling", lambda p: t.make_pdf(p, 1, paper="A5"), "pdf", None,
           [(1, A5_NONE)]),
    scaled("postscript-letter-fill", lambda p: t.make_ps(p, 1, paper="Letter"), "ps", "fill",
           [(1, LETTER_FILL)]),
    scaled("postscript-a5-none", lambda p: t.make_ps(p, 1, paper="A5"), "ps", "none",
           [(1, A5_NONE)]),
]


def refused_paper(app):
    """A paper the function list no longer offers (changed while the server
    runs, so IPP still offers it) ends the job with the reason, never on
    another paper."""
    func = os.path.join(app.printer_dir, "inf", f"qd{app.driver}func")
    with open(func) as f:
        text = f.read()
    with open(func, "w") as f:
        f.write(text.replace(",A5,", ",", 1))
    doc = t.make_pdf(os.path.join(app.dirs["docs"], "refused-a5.pdf"), 1, paper="A5")
    job_id = app.submit("docs", doc, "application/pdf", "refused-a5", [("keyword", "media", A5)])
    state = app.wait_job("docs", job_id)
    message = app.job_attributes("docs", job_id, ["job-state-message"]).get("job-state-message", "")
    out = os.path.join(app.dirs["out"], "refused-a5.prn")
    printed = os.path.exists(out) and os.path.getsize(out) > 0
    want = f"Settings: the printer does not accept media={A5} (job option)"
    if state != "aborted" or want not in message or printed:
        return [f"refused paper: job {state}, message {message!r}, printed {printed}"]
    return []


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils")])
    with t.AppServer(options, "print") as app:
        app.start()
        app.add_printer("docs", "file://" + app.dirs["out"])
        # The example printer's rc file prints Fine; a job without
        # print-scaling is placed as the default says (pdf-a5-default-scaling).
        shown = app.printer_attributes("docs", ["print-quality-default", "resolution-default",
                                                "print-scaling-default"])
        if shown != {"print-quality-default": "high", "resolution-default": "fine",
                     "print-scaling-default": "auto"}:
            t.fail(f"the printer's quality and scaling defaults: {shown}")
        app.set_printer("docs", [("keyword", "resolution-default", "normal")])
        jobs = []
        for case in CASES:
            doc = case["make"](os.path.join(app.dirs["docs"], f"{case['name']}.{case['ext']}"))
            jobs.append((case, app.submit("docs", doc, case["format"], case["name"], case["attrs"])))
        failures = []
        for case, job_id in jobs:
            state = app.wait_job("docs", job_id)
            if state != "completed":
                failures.append(f"{case['name']}: job {state}")
                continue
            try:
                decoded = t.decode(options, os.path.join(app.dirs["out"], case["name"] + ".prn"))
            except t.TestFailure as e:
                failures.append(f"{case['name']}: {e}")
                continue
            failures += [f"{case['name']}: {p}" for p in t.check_output(decoded, case["pjl"], case["pages"])]
            if "impressions" in case:
                done = app.job_attributes("docs", job_id, ["job-impressions-completed"])
                if done.get("job-impressions-completed") != str(case["impressions"]):
                    failures.append(f"{case['name']}: {done} completed impressions, "
                                    f"not {case['impressions']}")
        failures += refused_paper(app)
        left = app.leftovers()
        if left:
            failures.append("left behind: " + ", ".join(left))
        if failures:
            t.fail("\n  ".join(["the printed documents are wrong:"] + failures))
        print(f"{len(CASES)} documents printed and decoded")


if __name__ == "__main__":
    t.main(test, sys.argv)
