"""A small WebDriver client for Debian's chromium and chromedriver, enough
to load pages, fill forms and press buttons as a user does. It speaks the
W3C WebDriver protocol over HTTP, so it needs nothing beyond the standard
library."""

import json
import base64
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import apptest as t

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Browser:
    def __init__(self, root, env):
        """Starts chromedriver; every file it and chromium write stays
        under root."""
        self.root = root
        self.profile = os.path.join(root, "profile")
        os.makedirs(self.profile)
        # chromium keeps its singleton socket in TMPDIR, and a unix socket
        # path holds 108 bytes: under a build tree deep enough the browser
        # cannot start. Its TMPDIR is a short private directory of its own,
        # removed by quit().
        self.tmp = tempfile.mkdtemp(prefix="qdweb.", dir="/tmp")
        env = dict(env, TMPDIR=self.tmp)
        log = os.path.join(root, "chromedriver.log")

        def start_driver(port):
            return subprocess.Popen(["chromedriver", f"--port={port}", f"--log-path={log}"], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def log_tail():
            try:
                with open(log, errors="replace") as f:
                    return "".join(f.readlines()[-20:])
            except OSError:
                return ""

        try:
            self.driver, self.port = t.start_on_port("chromedriver", start_driver, log_tail)
        except t.TestFailure:
            shutil.rmtree(self.tmp, ignore_errors=True)
            raise
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 20
        while True:
            try:
                if self._call("GET", "/status")["value"].get("ready"):
                    break
            except (OSError, ValueError):
                pass
            if time.time() > deadline or self.driver.poll() is not None:
                self.quit()
                t.fail("chromedriver did not start")
            time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": "/usr/bin/chromium",
                "args": ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-dev-shm-usage", "--window-size=1280,1600", f"--user-data-dir={self.profile}"]}}}}
        reply = self._call("POST", "/session", caps)
        if "sessionId" not in reply.get("value", {}):
            self.quit()
            t.unavailable(f"chromium did not start: {str(reply)[:500]}")
        self.session = "/session/" + reply["value"]["sessionId"]

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as reply:
                return json.load(reply)
        except urllib.error.HTTPError as e:
            return json.load(e)

    def call(self, method, path, body=None):
        reply = self._call(method, self.session + path, body)
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            t.fail(f"browser: {path}: {value['error']}: {value.get('message', '')[:300]}")
        return value

    def open(self, url):
        self.call("POST", "/url", {"url": url})
        return self.call("GET", "/source")

    def title(self):
        return self.call("GET", "/title")

    def find(self, css):
        return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def find_all(self, css):
        return [e[ELEMENT] for e in self.call("POST", "/elements", {"using": "css selector", "value": css})]

    def prop(self, element, name):
        return self.call("GET", f"/element/{element}/property/{name}")

    def click(self, element):
        self.script("arguments[0].scrollIntoView({block: 'center'})", {ELEMENT: element})
        self.call("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.call("POST", f"/element/{element}/clear", {})
        self.call("POST", f"/element/{element}/value", {"text": text})

    def script(self, code, *args):
        return self.call("POST", "/execute/sync", {"script": code, "args": list(args)})

    def screenshot(self):
        return base64.b64decode(self.call("GET", "/screenshot"))

    def quit(self):
        if getattr(self, "session", None):
            try:
                self._call("DELETE", self.session)
            except OSError:
                pass
            self.session = None
        # chromedriver and any browser still running share its session.
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.driver.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.driver.wait(timeout=10)
                break
            except subprocess.TimeoutExpired:
                continue
        shutil.rmtree(self.tmp, ignore_errors=True)
