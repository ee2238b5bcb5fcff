#!/usr/bin/env python3
"""Settings are checked where they are set: Set-Printer-Attributes refuses
a vendor default outside its -supported values with
client-error-attributes-or-values-not-supported and stores nothing (not
even the request's other, valid values), and takes one inside them; the web
page of printing defaults refuses such a value with its error, offers the
media source auto and keeps it when saved unchanged, and can choose it
again after a tray. The next job carries the values that were taken."""

import os
import sys

import apptest as t
import webdriver

from apptest import A4, page

REFUSED = "client-error-attributes-or-values-not-supported"
NAMES = ["brightness-default", "contrast-default", "color-matching-default", "toner-save-default"]
# Each request's printer attributes, whether it is taken, and the defaults
# afterwards (taken values carry on to the next case).
CASES = [
    ([("integer", "brightness-default", "99")], False, {"brightness-default": "0"}),
    ([("integer", "brightness-default", "-21")], False, {"brightness-default": "0"}),
    ([("keyword", "color-matching-default", "bogus")], False, {"color-matching-default": "auto"}),
    ([("integer", "brightness-default", "5"), ("integer", "contrast-default", "99")], False,
     {"brightness-default": "0", "contrast-default": "0"}),
    ([("integer", "brightness-default", "20"), ("keyword", "color-matching-default", "vivid")], True,
     {"brightness-default": "20", "color-matching-default": "vivid"}),
    ([("integer", "brightness-default", "-20")], True, {"brightness-default": "-20"}),
]


def set_over_ipp(app):
    for attributes, taken, after in CASES:
        status = "successful-ok" if taken else REFUSED
        text = t._request("Set-Printer-Attributes", [], printer_group=attributes, statuses=[status])
        r = app.ipptool("set", text, name="set-printer")
        asked = ", ".join(f"{n}={v}" for _, n, v in attributes)
        if r.returncode != 0:
            t.fail(f"Set-Printer-Attributes {asked}: not {status}:\n{r.stdout[-600:]}")
        shown = app.printer_attributes("set", NAMES)
        wrong = {n: shown.get(n) for n, v in after.items() if shown.get(n) != v}
        if wrong:
            t.fail(f"after {asked} ({status}): {wrong}, wanted {after}")
        print(f"Set-Printer-Attributes {asked}: {status}; defaults {after}")


def media_source(app):
    shown = app.printer_attributes("set", ["media-col-default"]).get("media-col-default", "")
    for part in shown.replace("{", " ").replace("}", " ").split():
        if part.startswith("media-source="):
            return part.split("=", 1)[1]
    t.fail(f"media-col-default has no media-source: {shown}")


def send_form(browser, app, changes):
    """Opens the printing defaults page, makes the changes (field name ->
    value, set as a script would, past the browser's own checks) and sends
    the form; returns the page's banner."""
    browser.open(f"http://127.0.0.1:{app.port}/set/printing")
    for name, value in changes.items():
        fields = browser.find_all(f'[name="{name}"]')
        if not fields:
            t.fail(f"the defaults page has no field {name}")
        browser.script("arguments[0].value = arguments[1]", {webdriver.ELEMENT: fields[0]}, value)
    form = browser.script("return document.querySelector('select[name=\"media-source\"]').form")
    browser.script("HTMLFormElement.prototype.submit.call(arguments[0])", form)
    source = t.wait_for("the answer to the form",
                        lambda: (lambda s: s if 'class="banner"' in s else None)(
                            browser.call("GET", "/source")), 30)
    return source.split('class="banner">', 1)[1].split("<", 1)[0]


def set_over_the_web(options, app):
    env = {k: v for k, v in app.env.items() if k != "SNAP_COMMON"}
    browser_dir = os.path.join(app.root, "browser")
    os.makedirs(browser_dir)
    browser = webdriver.Browser(browser_dir, env)
    try:
        browser.open(f"http://127.0.0.1:{app.port}/set/printing")
        select = browser.find_all('select[name="media-source"]')
        if not select:
            t.fail("the defaults page has no media source")
        offered = browser.script("return Array.from(arguments[0].options).map(o => o.value)",
                                 {webdriver.ELEMENT: select[0]})
        chosen = browser.prop(select[0], "value")
        if "auto" not in offered or chosen != "auto":
            t.fail(f"the defaults page offers the media sources {offered} with {chosen} chosen, "
                   "not auto")
        before = app.printer_attributes("set", NAMES)
        steps = [
            ("unchanged", {}, "Changes saved.", "auto"),
            ("brightness 99", {"brightness": "99"}, "Bad printer defaults.", "auto"),
            ("tray 1", {"media-source": "tray-1"}, "Changes saved.", "tray-1"),
            ("auto again", {"media-source": "auto"}, "Changes saved.", "auto"),
        ]
        for what, changes, banner, source in steps:
            got = send_form(browser, app, changes)
            if got != banner:
                t.fail(f"the form sent {what}: '{got}', not '{banner}'")
            if media_source(app) != source:
                t.fail(f"the form sent {what}: media source {media_source(app)}, not {source}")
            shown = app.printer_attributes("set", NAMES)
            if shown != before:
                t.fail(f"the form sent {what} changed the defaults {before} to {shown}")
            print(f"the web form with {what}: '{got}', media source {source}, defaults kept")
    finally:
        browser.quit()


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils"), ("chromium", "chromium"),
               ("chromedriver", "chromium-driver")])
    with t.AppServer(options, "settings") as app:
        app.start()
        app.add_printer("set", "file://" + app.dirs["out"])
        set_over_ipp(app)
        set_over_the_web(options, app)
        doc = t.make_pdf(os.path.join(app.dirs["docs"], "after-settings.pdf"), 1)
        job = app.submit("set", doc, "application/pdf", "after-settings", [("keyword", "media", A4)])
        if app.wait_job("set", job) != "completed":
            t.fail("the job after the settings did not complete")
        want = ["@PJL SET BRIGHTNESS=-20", "@PJL SET COLORMODE=VIVID"]
        problems = t.check_output(
            t.decode(options, os.path.join(app.dirs["out"], "after-settings.prn")), want, [[page(1)]])
        if problems:
            t.fail("the next job: " + "; ".join(problems))
        with open(app.log, errors="replace") as f:
            if "Unsupported brightness-default=99" not in f.read():
                t.fail("the log does not say which value was refused")
        print("the next job carries " + ", ".join(want))


if __name__ == "__main__":
    t.main(test, sys.argv)
