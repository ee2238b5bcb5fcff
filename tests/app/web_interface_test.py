#!/usr/bin/env python3
"""The application's web pages load in a real browser (headless chromium
driven through chromedriver); a printer added on the Add Printer page, and
a vendor default changed on the printer's settings page by filling and
sending its form, are kept by a server killed as soon as the page has
answered, and the default reaches the PJL header of the next job."""

import http.client
import os
import re
import sys
import urllib.parse

import apptest as t
import webdriver

from apptest import A4, page


def check_pages(browser, app):
    """The home page and every printer page it links to load in the browser
    and name the printer."""
    base = f"http://127.0.0.1:{app.port}"
    browser.open(base + "/")
    links = browser.script("return Array.from(document.querySelectorAll('a[href]')).map(a => a.href)")
    pages = ["/"] + sorted({link[len(base):] for link in links
                            if link.startswith(base + "/web/") and not link.endswith("/delete")})
    for path in ("/web/", "/web/printing", "/web/media"):
        if path not in pages:
            t.fail(f"the home page does not link to {path}: {links}")
    for path in pages:
        source = browser.open(base + path)
        title = browser.title()
        if "Not Found" in title or "404" in title or "Not Found" in source[:3000]:
            t.fail(f"{path} did not load: title '{title}'")
        if path != "/" and "web" not in title + source:
            t.fail(f"{path} does not name the printer")
    browser.open(base + "/web/printing")
    shot = browser.screenshot()
    if not shot.startswith(b"\x89PNG") or len(shot) < 2000:
        t.fail("the browser could not draw the settings page")
    print(f"{len(pages)} pages loaded in chromium: {' '.join(pages)}")


def add_printer_on_page(app, name, device_uri):
    """Sends the Add Printer form as the browser does, with the page's own
    form token, and returns as soon as the answer, a redirect to the new
    printer's page, has come: the browser would go on to that page, whose
    answer could save the change in the redirect's stead."""
    conn = http.client.HTTPConnection("127.0.0.1", app.port, timeout=30)
    try:
        conn.request("GET", "/addprinter")
        page = conn.getresponse().read().decode(errors="replace")
        token = re.search(r'name="session" value="([^"]+)"', page)
        if not token:
            t.fail("the Add Printer page has no form token")
        form = urllib.parse.urlencode({"session": token.group(1), "printer_name": name,
                                       "device_uri": "other", "other_uri": device_uri,
                                       "driver_name": app.driver})
        conn.request("POST", "/addprinter", form,
                     {"Content-Type": "application/x-www-form-urlencoded"})
        answer = conn.getresponse()
        answer.read()
    finally:
        conn.close()
    if answer.status != 302 or not (answer.getheader("Location") or "").endswith("/" + name):
        t.fail(f"the Add Printer page did not add {name}: {answer.status} {answer.getheader('Location')}")


def set_vendor_defaults(browser, app):
    """Fills the printer's settings form as a user does; returns the PJL
    lines the next job must carry."""
    browser.open(f"http://127.0.0.1:{app.port}/web/printing")
    want = []
    toner = browser.find_all('input[name="toner-save"]')
    if not toner:
        t.fail("the settings page has no toner-save field")
    if not browser.prop(toner[0], "checked"):
        browser.click(toner[0])
    want.append("@PJL SET ECONOMODE=ON")

    matching = browser.find_all('select[name="color-matching"]')
    if not matching:
        t.fail("the settings page has no color-matching field")
    values = browser.script("return Array.from(arguments[0].options).map(o => o.value)",
                            {webdriver.ELEMENT: matching[0]})
    if "vivid" not in values:
        t.fail(f"color-matching offers {values}, not vivid")
    browser.script("arguments[0].value = 'vivid'", {webdriver.ELEMENT: matching[0]})
    want.append("@PJL SET COLORMODE=VIVID")

    brightness = browser.find_all('[name="brightness"]')
    if not brightness:
        t.fail("the settings page has no brightness field")
    if browser.prop(brightness[0], "tagName").lower() == "select":
        browser.script("arguments[0].value = '3'", {webdriver.ELEMENT: brightness[0]})
    else:
        browser.type(brightness[0], "3")
    want.append("@PJL SET BRIGHTNESS=3")

    # The form's own button sends it.
    form = browser.script("return arguments[0].form", {webdriver.ELEMENT: toner[0]})
    button = browser.script("return arguments[0].querySelector('input[type=submit],button[type=submit]')", form)
    browser.click(button[webdriver.ELEMENT])
    source = browser.call("GET", "/source")
    if "Changes saved" not in source:
        t.fail("the settings page did not save the form")
    return want


def test(options):
    t.require([("gs", "ghostscript"), ("ipptool", "cups-ipp-utils"), ("chromium", "chromium"),
               ("chromedriver", "chromium-driver")])
    with t.AppServer(options, "web") as app:
        app.start()
        app.add_printer("web", "file://" + app.dirs["out"])
        browser_dir = os.path.join(app.root, "browser")
        os.makedirs(browser_dir)
        # SNAP_COMMON, which keeps the application's state private, makes
        # chromium refuse connections as if it ran in a snap.
        env = {k: v for k, v in app.env.items() if k != "SNAP_COMMON"}
        browser = webdriver.Browser(browser_dir, env)
        try:
            check_pages(browser, app)
            # Each change is on the disk before its page answers: a server
            # killed at once keeps it.
            add_printer_on_page(app, "added", "file://" + app.dirs["out"])
            app.sigkill()
            app.start()
            if "added" not in app.cli("printers").stdout.split():
                t.fail("the printer added on the web page was lost to a kill just after")
            want = set_vendor_defaults(browser, app)
            app.sigkill()
            app.start()
        finally:
            browser.quit()

        shown = app.printer_attributes("web", ["toner-save-default", "color-matching-default",
                                               "brightness-default"])
        if shown.get("toner-save-default") != "true" or shown.get("color-matching-default") != "vivid" \
                or shown.get("brightness-default") != "3":
            t.fail(f"the printer's defaults after the form: {shown}")

        doc = t.make_pdf(os.path.join(app.dirs["docs"], "after-web.pdf"), 1)
        job = app.submit("web", doc, "application/pdf", "after-web", [("keyword", "media", A4)])
        if app.wait_job("web", job) != "completed":
            t.fail("the job after the settings change did not complete")
        problems = t.check_output(t.decode(options, os.path.join(app.dirs["out"], "after-web.prn")),
                                  want, [[page(1)]])
        if problems:
            t.fail("the next job does not carry the web page's defaults: " + "; ".join(problems))
        print("a printer added and defaults set on the web pages were kept by a kill just after; "
              "the defaults reached the next job: " + ", ".join(want))


if __name__ == "__main__":
    t.main(test, sys.argv)
