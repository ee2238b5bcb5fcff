"""The Printer Application under test, started for real on loopback.

One AppServer owns a private tree under the build directory (spool, log,
HOME, device outputs), with its state and TMPDIR in a short private
directory of /tmp for the sake of the socket's path, and removes both when
the test ends; the server listens on 127.0.0.1 on a port of its own
(start_on_port), and its command-line clients find it through the domain
socket in the state directory (SNAP_COMMON). Jobs are sent with ipptool;
every output is decoded with the project's job checker.
"""

import glob
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77


class TestFailure(Exception):
    pass


def fail(message):
    raise TestFailure(message)


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIP)


def unavailable(message):
    """A tool the test needs is missing or cannot start on this machine: a
    skip with its reason, but a failure where QD_REQUIRE_E2E=1 (the CI
    stage), where every test must run."""
    if os.environ.get("QD_REQUIRE_E2E") == "1":
        fail(message + " (QD_REQUIRE_E2E=1: every end-to-end test must run)")
    skip(message)


def require(tools):
    for tool, package in tools:
        if shutil.which(tool) is None:
            unavailable(f"{tool} is not installed (package {package})")


def run(args, **kwargs):
    """Runs a program to its end; returns its CompletedProcess."""
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("timeout", 300)
    return subprocess.run(args, **kwargs)


# Ports of the servers the tests start. A server is told a random loopback
# port below Linux's range for clients' ports (32768-60999), so no
# connection of a client holds it; it has started once its own process
# listens there (a connection alone may reach another test's server). One
# that ends (it could not bind: another server has the port) or does not
# listen within PORT_WAIT seconds is ended and started again on another
# port, PORT_TRIES times in all. tests/cups/private_cupsd.sh starts cupsd by
# the same rule.
PORT_RANGE = (20000, 32767)
PORT_TRIES = 5
PORT_WAIT = 20


def process_name(pid):
    """The program name of process pid; "" once it has gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_running(pid):
    """Whether process pid runs (a zombie waits only for its reaper)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def listening(pid):
    """What process pid itself listens on: (the ports of its TCP sockets on
    127.0.0.1 or every address, the paths of its unix sockets)."""
    try:
        inodes = set()
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                link = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return set(), set()
    ports, paths = set(), set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, port = fields[1].split(":")
            if fields[3] == "0A" and address in ("0100007F", "00000000") and fields[9] in inodes:
                ports.add(int(port, 16))
    with open("/proc/net/unix") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if len(fields) > 7 and int(fields[3], 16) & 0x10000 and fields[6] in inodes:
                paths.add(fields[7])
    return ports, paths


def end_process(process):
    """Ends a process started in a session of its own, and all it started."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def start_on_port(what, start, log=lambda: ""):
    """Starts a server on a port of its own: start(port) starts it there and
    returns its Popen (in a session of its own). Returns (process, port)
    once the process listens on the port; log() says why it did not."""
    for _ in range(PORT_TRIES):
        port = random.randint(*PORT_RANGE)
        process = start(port)
        # Ends early when the process exits (it could not bind).
        if poll_until(lambda: process.poll() is not None or port in listening(process.pid)[0],
                      PORT_WAIT) and process.poll() is None:
            return process, port
        end_process(process)
    fail(f"{what} did not listen on any of {PORT_TRIES} ports:\n{log()}")


class Options:
    """What the CTest registration passes: the programs and where the data
    root and the tests' work directory are."""

    def __init__(self, argv):
        if len(argv) != 8:
            print("usage: <test> <qd-printer-app> <app_job_check> <pwgfilter> <rcsetup> "
                  "<example printer dir> <data root> <work dir>", file=sys.stderr)
            sys.exit(2)
        (self.app, self.checker, self.pwgfilter, self.rcsetup, self.example,
         self.data_root, self.work) = argv[1:]


class AppServer:
    def __init__(self, options, name):
        self.options = options
        # A fresh tree per test under the build directory; nothing in /tmp.
        os.makedirs(options.work, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=options.work)
        # PAPPL's domain socket goes into the state directory (as root) or
        # TMPDIR (as another user), and a socket path holds 108 bytes: these
        # two live in a short private directory, whatever the depth of the
        # build tree, removed by close().
        self.short_root = tempfile.mkdtemp(prefix="qdapp.", dir="/tmp")
        self.dirs = {}
        for d in ("spool", "state", "log", "tmp", "home", "out", "docs", "bin"):
            self.dirs[d] = os.path.join(self.short_root if d in ("state", "tmp") else self.root, d)
            os.makedirs(self.dirs[d])
        # The example printer under a name of this run's own, so tests that
        # run at once never share a printer's files; its programs in a
        # private bin directory, as the application finds them.
        self.driver = f"qdt{os.getpid()}"
        self.printer_dir = os.path.join(options.data_root, self.driver)
        self._lay_out_printer()
        self.env = dict(os.environ)
        self.env.update({
            "TMPDIR": self.dirs["tmp"],
            "HOME": self.dirs["home"],
            "XDG_CONFIG_HOME": self.dirs["home"],
            # PAPPL puts the state file and the clients' domain socket here
            # instead of /var/lib and /run.
            "SNAP_COMMON": self.dirs["state"],
            "QD_BIN_DIR": self.dirs["bin"],
        })
        # A package build sets it, and Ghostscript's realtime then stands
        # still, so a document's pause (marked_document_ps) would never end;
        # a print server never runs with it.
        self.env.pop("SOURCE_DATE_EPOCH", None)
        self.port = None
        self.process = None
        self.launch = []  # what the server is started under (small_tmp)
        self.filter_pids = set()  # pwgfilter processes seen, for their spool files
        self.log = os.path.join(self.dirs["log"], "app.log")

    def _lay_out_printer(self):
        example, name = self.options.example, os.path.basename(self.options.example.rstrip("/"))
        inf = os.path.join(self.printer_dir, "inf")
        os.makedirs(inf)
        shutil.copy(os.path.join(example, f"qd{name}func"), os.path.join(inf, f"qd{self.driver}func"))
        with open(os.path.join(example, f"qd{name}rc")) as f:
            rc = f.read().replace(f"[{name}]", f"[{self.driver}]", 1)
        with open(os.path.join(inf, f"qd{self.driver}rc"), "w") as f:
            f.write(rc)
        for paper_file in ("paperinfo", "ImagingArea", "PaperDimension"):
            shutil.copy(os.path.join(example, paper_file), inf)
        shutil.copy(self.options.pwgfilter, os.path.join(self.dirs["bin"], "pwgfilter"))
        shutil.copy(self.options.rcsetup, os.path.join(self.dirs["bin"], f"rcsetup_{self.driver}"))

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close(kind is None)
        return False

    def server_command(self, port, log_level="debug", server_options=()):
        """The command line that starts the server on port with this tree;
        server_options: more -o options of the server, "name=value"."""
        return [*self.launch, self.options.app, "server",
                "-o", f"server-port={port}",
                "-o", "listen-hostname=127.0.0.1",
                "-o", f"spool-directory={self.dirs['spool']}",
                "-o", f"log-file={self.log}",
                "-o", f"log-level={log_level}",
                "-o", "server-options=no-tls",
                *[arg for option in server_options for arg in ("-o", option)]]

    def start(self, log_level="debug", server_options=()):
        """server_options: more -o options of the server, "name=value"."""
        def start_server(port):
            with open(os.path.join(self.dirs["log"], "server.out"), "ab") as out:
                return subprocess.Popen(
                    self.server_command(port, log_level, server_options),
                    env=self.env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

        self.process, self.port = start_on_port("the application", start_server, self.tail_log)
        # The clients' socket comes after the port; a client that finds none
        # would start a server of its own.
        wait_for("the application's socket for its clients", lambda: self.process.poll() is not None or
                 listening(self.process.pid)[1], PORT_WAIT)
        if self.cli("printers").returncode != 0:
            fail("the application does not answer its clients:\n" + self.tail_log())

    def small_tmp(self, size, where="TMPDIR"):
        """From the next start on, the server runs in a private mount
        namespace where TMPDIR (where its jobs keep their files), or with
        where="/tmp" /tmp itself (pwgfilter's page spool files), is a tmpfs
        of size: a small disk that changes nothing outside the namespace.
        For /tmp, the server's own directories there are mounted back in
        their places, so its clients find it. unshare and sh exec on, so
        the process started is the server."""
        if run(["unshare", "-m", "true"]).returncode != 0:
            unavailable("no private mount namespace here (unshare -m)")
        if where == "TMPDIR":
            args = ['mount -t tmpfs -o "size=$1" qdapptmp "$2" || exit 125; shift 2; exec "$@"',
                    "sh", size, self.dirs["tmp"]]
        else:
            hold = os.path.join(self.root, "hold")
            os.makedirs(hold, exist_ok=True)
            args = ['mount --bind "$2" "$3" && mount -t tmpfs -o "size=$1" qdapptmp /tmp && '
                    'mkdir "$2" && mount --bind "$3" "$2" || exit 125; shift 3; exec "$@"',
                    "sh", size, self.short_root, hold]
        self.launch = ["unshare", "-m", "sh", "-c", *args]

    def stop(self):
        """Ends the server the way a user does and waits for it."""
        if not self.process:
            return
        self.cli("shutdown")
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.kill()
            fail("the application did not shut down")
        self.process = None

    def terminate(self, timeout=30):
        """Sends the server SIGTERM, as systemd stops it; returns its exit
        status (negative: the signal that ended it)."""
        process = self.process
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            fail(f"the application did not end within {timeout} s of SIGTERM")
        self.process = None
        return process.returncode

    def kill(self):
        if self.process:
            end_process(self.process)
        self.process = None

    def sigkill(self):
        """Ends the server at once, as a crash or a power cut would."""
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=10)
        self.process = None

    def children(self):
        """Process ids of everything the server started that still runs."""
        parents, found = {self.process.pid}, []
        grown = True
        while grown:
            grown = False
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) in found:
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                if ppid in parents:
                    found.append(int(entry))
                    parents.add(int(entry))
                    grown = True
        self.filter_pids.update(pid for pid in found if process_name(pid) == "pwgfilter")
        return found

    def wait_children(self, timeout=60):
        if not poll_until(lambda: not self.children(), timeout, 0.1):
            fail("the application's children still run: " + " ".join(map(str, self.children())))

    def strays(self):
        """Processes other than the server that carry this tree's state
        directory: servers a client started on its own."""
        mark = f"SNAP_COMMON={self.dirs['state']}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or (self.process and int(entry) == self.process.pid):
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def close(self, passed):
        """Ends the server and removes the tree (QD_APPTEST_KEEP=1 keeps a
        failed test's tree for a look)."""
        if not passed:
            print("application log:\n" + self.tail_log())
        self.kill()
        for pid in self.strays():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.printer_dir, ignore_errors=True)
        shutil.rmtree(self.short_root, ignore_errors=True)
        if passed or not os.environ.get("QD_APPTEST_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("kept: " + self.root)

    def tail_log(self, lines=40):
        texts = []
        for name in ("server.out", "app.log"):
            try:
                with open(os.path.join(self.dirs["log"], name), errors="replace") as f:
                    texts += f.read().splitlines()[-lines:]
            except OSError:
                pass
        return "\n".join(texts)

    # -- command line and IPP ---------------------------------------------

    def cli(self, *args):
        # PAPPL's clients start a server of their own when none answers;
        # never let them, so a crashed server is a failure, not a stray.
        if not self.process or self.process.poll() is not None:
            fail(f"the application is not running (for '{' '.join(args)}'):\n" + self.tail_log())
        return run([self.options.app, *args], env=self.env, timeout=60)

    def add_printer(self, name, device_uri):
        r = self.cli("add", "-d", name, "-v", device_uri, "-m", self.driver)
        if r.returncode != 0:
            fail(f"add {name} failed: {r.stdout}{r.stderr}")

    def file_device(self, name):
        """A device URI for one file that every job appends to (PAPPL takes
        only a file that exists)."""
        path = os.path.join(self.dirs["out"], name)
        open(path, "ab").close()
        return "file://" + path

    def uri(self, printer=None):
        return f"ipp://127.0.0.1:{self.port}/ipp/print" + (f"/{printer}" if printer else "")

    def ipptool(self, printer, test_text, *extra, name="request"):
        """Runs one generated ipptool file; returns the report."""
        path = os.path.join(self.dirs["docs"], f"{name}-{time.monotonic_ns()}.test")
        with open(path, "w") as f:
            f.write(test_text)
        try:
            return run(["ipptool", "-R", "-T", "30", *extra, "-t", self.uri(printer), path], env=self.env)
        finally:
            os.remove(path)

    def printer_attributes(self, printer, names):
        text = _request("Get-Printer-Attributes",
                        [("keyword", "requested-attributes", ",".join(names))], display=names)
        r = self.ipptool(printer, text, name="get-printer")
        if r.returncode != 0:
            fail(f"Get-Printer-Attributes failed: {r.stdout}{r.stderr}")
        return _displayed(r.stdout)

    def submit(self, printer, document, document_format, job_name, attributes=()):
        """Print-Job; returns the job id."""
        text = _request("Print-Job",
                        [("name", "job-name", job_name),
                         ("mimeMediaType", "document-format", document_format)],
                        job=attributes, document=document, display=["job-id"])
        r = self.ipptool(printer, text, name="print-job")
        shown = _displayed(r.stdout)
        if r.returncode != 0 or "job-id" not in shown:
            fail(f"Print-Job {job_name} was refused: {r.stdout}{r.stderr}")
        return int(shown["job-id"])

    def job_attributes(self, printer, job_id, names):
        text = _request("Get-Job-Attributes", [("integer", "job-id", str(job_id))], display=names)
        r = self.ipptool(printer, text, name="get-job")
        return _displayed(r.stdout)

    def job_state(self, printer, job_id):
        return self.job_attributes(printer, job_id, ["job-state"]).get("job-state", "unknown")

    def wait_job(self, printer, job_id, timeout=180):
        def ended():
            self.children()
            state = self.job_state(printer, job_id)
            return state if state in ("completed", "canceled", "aborted") else None

        state = poll_until(ended, timeout, 0.2)
        if not state:
            fail(f"job {job_id} on {printer} did not end in {timeout} s:\n" + self.tail_log())
        return state

    def cancel(self, printer, job_id):
        text = _request("Cancel-Job", [("integer", "job-id", str(job_id))])
        r = self.ipptool(printer, text, name="cancel")
        if r.returncode != 0:
            fail(f"Cancel-Job {job_id} failed: {r.stdout}{r.stderr}")

    def set_printer(self, printer, attributes):
        text = _request("Set-Printer-Attributes", [], printer_group=attributes)
        r = self.ipptool(printer, text, name="set-printer")
        if r.returncode != 0:
            fail(f"Set-Printer-Attributes failed: {r.stdout}{r.stderr}")

    def leftovers(self):
        """Files of jobs left in the spool directory (PAPPL names them
        p<printer>j<job>-...), anything left in the temporary directory, and
        page spool files of the pwgfilter runs seen (pwgfilter keeps them in
        /tmp, named by its process id)."""
        left = []
        for pid in self.filter_pids:
            left += glob.glob(f"/tmp/ec_tmppage_{pid}_*")
        for d in ("spool", "tmp"):
            for base, _, files in os.walk(self.dirs[d]):
                left += [os.path.join(base, f) for f in files
                         if d == "tmp" or re.match(r"p\d+j\d+", f)]
        return left


def _ipp_attribute(tag, name, value):
    name, value = name.encode(), value.encode()
    return bytes([tag]) + struct.pack(">H", len(name)) + name + struct.pack(">H", len(value)) + value


def send_cut_print_job(app, printer, document, document_format, job_name, cut, chunked=False,
                       whole=False):
    """Print-Job from a client that gives up: the request promises the
    whole document (its Content-Length, or chunks without the last one)
    but only its first cut bytes are sent before the client shuts its
    side; with whole, the request is complete and promises only those.
    Returns the job id of the server's answer."""
    with open(document, "rb") as f:
        data = f.read()
    ipp = struct.pack(">BBHI", 2, 0, 0x0002, 1) + b"\x01" + b"".join([
        _ipp_attribute(0x47, "attributes-charset", "utf-8"),
        _ipp_attribute(0x48, "attributes-natural-language", "en"),
        _ipp_attribute(0x45, "printer-uri", app.uri(printer)),
        _ipp_attribute(0x42, "requesting-user-name", "apptest"),
        _ipp_attribute(0x42, "job-name", job_name),
        _ipp_attribute(0x49, "document-format", document_format)]) + \
        b"\x02" + _ipp_attribute(0x44, "media", A4) + b"\x03"
    head = (f"POST /ipp/print/{printer} HTTP/1.1\r\nHost: 127.0.0.1:{app.port}\r\n"
            "Content-Type: application/ipp\r\n")
    if chunked:
        head += "Transfer-Encoding: chunked\r\n\r\n"
        sent = ipp + data[:cut]
        body = b"".join(b"%x\r\n" % len(sent[k:k + 65536]) + sent[k:k + 65536] + b"\r\n"
                        for k in range(0, len(sent), 65536))
    else:
        head += f"Content-Length: {len(ipp) + (cut if whole else len(data))}\r\n\r\n"
        body = ipp + data[:cut]
    with socket.create_connection(("127.0.0.1", app.port), timeout=120) as s:
        s.sendall(head.encode() + body)
        s.shutdown(socket.SHUT_WR)
        answer = b""
        while b"job-id" not in answer or len(answer) < answer.find(b"job-id") + 12:
            more = s.recv(65536)
            if not more:
                break
            answer += more
    at = answer.find(b"\x21\x00\x06job-id\x00\x04")
    if at < 0:
        fail(f"the cut Print-Job {job_name} got no job id: {answer[:200]!r}")
    return struct.unpack(">i", answer[at + 11:at + 15])[0]


def _ipp_value(value):
    """A value as ipptool reads it: quoted when it has blanks or quotes;
    commas separate the values of a multi-valued attribute."""
    return '"' + value.replace('"', '\\"') + '"' if re.search(r'[\s"]', value) else value


def _request(operation, operation_attributes, job=(), document=None, display=(), printer_group=(),
             statuses=("successful-ok",)):
    lines = ["{", f"  NAME \"{operation}\"", f"  OPERATION {operation}",
             "  GROUP operation-attributes-tag",
             "  ATTR charset attributes-charset utf-8",
             "  ATTR naturalLanguage attributes-natural-language en",
             "  ATTR uri printer-uri $uri",
             "  ATTR name requesting-user-name apptest"]
    for tag, name, value in operation_attributes:
        lines.append(f"  ATTR {tag} {name} {_ipp_value(value)}")
    if job:
        lines.append("  GROUP job-attributes-tag")
        for tag, name, value in job:
            lines.append(f"  ATTR {tag} {name} {_ipp_value(value)}")
    if printer_group:
        lines.append("  GROUP printer-attributes-tag")
        for tag, name, value in printer_group:
            lines.append(f"  ATTR {tag} {name} {_ipp_value(value)}")
    if document:
        lines.append(f"  FILE {document}")
    for status in statuses:
        lines.append(f"  STATUS {status}")
    for name in display:
        lines.append(f"  DISPLAY {name}")
    lines.append("}")
    return "\n".join(lines) + "\n"


def _displayed(report):
    """name -> value of the DISPLAY lines of an ipptool -t report."""
    shown = {}
    for line in report.splitlines():
        m = re.match(r"\s+([a-z0-9-]+) \([^)]*\) = (.*)$", line)
        if m:
            shown[m.group(1)] = m.group(2)
    return shown


# -- decoded outputs -------------------------------------------------------

class Decoded:
    """The checker's view of one device output: jobs of PJL lines and pages."""

    def __init__(self, text):
        self.jobs = []
        for line in text.splitlines():
            word, _, rest = line.partition(" ")
            if word == "job":
                self.jobs.append({"pjl": [], "pages": []})
            elif word == "pjl":
                self.jobs[-1]["pjl"].append(rest)
            elif word == "page":
                f = rest.split()
                page = {"size": f[1], "space": f[2], "colour": f[3] == "colour", "mark": None}
                if f[5] != "none":
                    page["mark"] = (float(f[5]), float(f[6]))
                self.jobs[-1]["pages"].append(page)

    def pjl(self, job=0):
        return self.jobs[job]["pjl"]

    def pages(self):
        return [p for j in self.jobs for p in j["pages"]]


def decode(options, path):
    if not os.path.exists(path):
        fail(f"no output at {path}")
    r = run([options.checker, path])
    if r.returncode != 0:
        fail(f"{os.path.basename(path)} is not complete jobs: {r.stderr.strip()}")
    return Decoded(r.stdout)


# -- documents -------------------------------------------------------------

# PostScript points of the papers the tests print.
PAPERS = {"A4": (595, 842), "A5": (420, 595), "Letter": (612, 792), "4x6": (288, 432)}


def marked_document_ps(pages, paper="A4", colour=True, pauses=None):
    """Page k has a black square whose place along the top edge says k and a
    pale yellow block (colour, but never dark once made grey). pauses: for
    page k, the seconds Ghostscript spends on it before drawing it (a
    document slow to render: a job that keeps printing meanwhile)."""
    w, h = PAPERS[paper]
    out = ["%!PS", f"<< /PageSize [{w} {h}] >> setpagedevice"]
    for k in range(1, pages + 1):
        if pauses and k in pauses:
            out.append(f"realtime {int(pauses[k] * 1000)} add "
                       "{ dup realtime le { pop exit } if } loop")
        if colour:
            out.append(f"1 1 0 setrgbcolor {w // 4} {h // 3} {w // 2} {h // 4} rectfill")
        out.append(f"0 setgray {mark_x(k, paper) - 15} {h - 95} 30 30 rectfill showpage")
    return "\n".join(out) + "\n"


def mark_x(page, paper="A4"):
    return 80 + 45 * (page - 1)


def expected_mark(page, paper="A4", turned=False):
    w, h = PAPERS[paper]
    x, y = mark_x(page, paper) / w, 80 / h
    return (1 - x, 1 - y) if turned else (x, y)


def ghostscript(args, source, output):
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", *args, f"-sOutputFile={output}", "-"],
            input=source)
    if r.returncode != 0 or not os.path.exists(output):
        fail(f"Ghostscript could not make {output}: {r.stderr}")
    return output


def make_pdf(path, pages, paper="A4", colour=True):
    return ghostscript(["-sDEVICE=pdfwrite"], marked_document_ps(pages, paper, colour), path)


def make_noisy_pdf(path, pages):
    """A4 pages of many small coloured squares, whose print data is far
    more than the socket buffers between the application and a printer."""
    src = ["%!PS", "<< /PageSize [595 842] >> setpagedevice", "12345 srand"]
    for _ in range(pages):
        src.append("0 1 3999 { pop rand 100 mod 100 div rand 100 mod 100 div rand 100 mod 100 div"
                   " setrgbcolor rand 575 mod rand 822 mod 6 6 rectfill } for showpage")
    return ghostscript(["-sDEVICE=pdfwrite"], "\n".join(src) + "\n", path)


def make_ps(path, pages, paper="A4", pauses=None):
    with open(path, "w") as f:
        f.write(marked_document_ps(pages, paper, pauses=pauses))
    return path


def make_pwg(path, pages, paper="A4", dpi=600, colour_space="srgb", bits=8):
    """PWG raster as a client sends it: Ghostscript's pwgraster device."""
    spaces = {"srgb": 19, "sgray": 18, "black": 3, "cmyk": 6}
    w, h = PAPERS[paper]
    args = ["-sDEVICE=pwgraster", f"-r{dpi}", f"-dcupsColorSpace={spaces[colour_space]}",
            f"-dcupsBitsPerColor={bits}", f"-dDEVICEWIDTHPOINTS={w}", f"-dDEVICEHEIGHTPOINTS={h}",
            "-dFIXEDMEDIA"]
    return ghostscript(args, marked_document_ps(pages, paper), path)


def make_jpeg(path, grey=False):
    """A 4x6 inch photo-like picture at 150 dpi with a black mark at the top left."""
    src = ("%!PS\n<< /PageSize [288 432] >> setpagedevice\n"
           "0 1 35 { /i exch def i 36 div 1 0.6 sethsbcolor 0 i 12 mul 288 12 rectfill } for\n"
           "0 setgray 20 392 30 30 rectfill showpage\n")
    return ghostscript(["-sDEVICE=" + ("jpeggray" if grey else "jpeg"), "-r150"], src, path)


# -- wanted pages ----------------------------------------------------------

A4 = "iso_a4_210x297mm"
A5 = "iso_a5_148x210mm"
LETTER = "na_letter_8.5x11in"
A4_PX, A5_PX, LETTER_PX = "4958x7017", "3500x4958", "5100x6600"


def page(n, size=A4_PX, colour=True, turned=False, paper="A4", at=None):
    """at: where the mark must be (fractions of the page from its top left),
    within 0.004, when the document's page was placed on other paper."""
    return {"n": n, "size": size, "colour": colour, "turned": turned, "paper": paper, "at": at}


def grey(n, size=A5_PX, paper="A5"):
    return page(n, size, colour=False, paper=paper)


def page_problem(got, want):
    """Why a decoded page is not the wanted one, or None."""
    if got["size"] != want["size"]:
        return f"size {got['size']}, not {want['size']}"
    kind = "colour" if got["space"] == "sRGB" and got["colour"] else \
        "grey" if got["space"] == "sGray" else "neutral sRGB"
    if kind != ("colour" if want["colour"] else "grey"):
        return f"{kind}, wanted " + ("colour" if want["colour"] else "grey")
    if got["mark"] is None:
        return "no mark: the page's content is missing"
    x, y = got["mark"]
    if want["n"] == "top-left":
        return None if x < 0.5 and y < 0.5 else f"mark at {x:.3f},{y:.3f}, not top left"
    if want.get("at"):
        ex, ey = want["at"]
        if abs(x - ex) > 0.004 or abs(y - ey) > 0.004:
            return f"mark at {x:.4f},{y:.4f}, wanted {ex:.4f},{ey:.4f}"
        return None
    ex, ey = expected_mark(want["n"], want["paper"], want["turned"])
    if abs(x - ex) > 0.03 or abs(y - ey) > 0.03:
        return (f"mark at {x:.3f},{y:.3f}, wanted page {want['n']}"
                f"{' turned' if want['turned'] else ''} at {ex:.3f},{ey:.3f}")
    return None


def check_output(decoded, pjl, alternatives):
    """What is wrong with a decoded output: PJL lines it lacks, and how its
    pages differ from the closest of the wanted page lists."""
    problems = []
    header = decoded.pjl(0)
    for line in pjl:
        if line not in header:
            problems.append(f"PJL header lacks '{line}'")
    for job in decoded.jobs[1:]:
        if job["pjl"] != header:
            problems.append("the copies' PJL headers differ")
    pages = decoded.pages()
    best = None
    for alternative in alternatives:
        why = []
        if len(pages) != len(alternative):
            why.append(f"{len(pages)} pages, wanted {len(alternative)}")
        else:
            for i, (got, want) in enumerate(zip(pages, alternative)):
                p = page_problem(got, want)
                if p:
                    why.append(f"page {i + 1}: {p}")
        if not why:
            best = []
            break
        best = why if best is None else best
    return problems + best


def main(test, argv):
    """Runs test(options) and turns its outcome into the exit status."""
    options = Options(argv)
    try:
        test(options)
    except TestFailure as e:
        print("FAIL: " + str(e))
        sys.exit(1)
    print("PASS")
    sys.exit(0)


# -- a network printer on loopback -----------------------------------------

class FakePrinter:
    """A raw network printer (socket://) on a loopback port of its own. Each
    connection's bytes are saved in a file of its own under directory.
    mode says how it takes them: "normal"; "slow" (small reads with pauses);
    "stall" (stops reading after stall_after bytes and keeps the connection
    open until drop()); "close" (closes the connection after close_after
    bytes); "keep" (reads every byte but never closes the connection);
    "refuse" (no listener: connections are refused). The mode may be
    changed while it runs; it applies to the next connection."""

    def __init__(self, directory, mode="normal", stall_after=0, close_after=0):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.mode, self.stall_after, self.close_after = mode, stall_after, close_after
        # The port stays the printer's while it refuses (no listener): a
        # socket bound to it that never listens holds it.
        self.port = 0
        self.holder = self._bound_socket()
        self.port = self.holder.getsockname()[1]
        self.listener = self._bound_socket()
        self.connections = []  # file paths, in the order of the connections
        self.ends = []  # per connection: set once its receiver has stopped
        self.lock = threading.Lock()
        # Told of every change of mode and of the end.
        self.changed = threading.Condition(self.lock)
        self.stopped = threading.Event()
        # Set by drop(): a stalled connection vanishes, as when the
        # printer is switched off.
        self.dropping = threading.Event()
        self.open_sockets = []
        self.listening = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.set_mode(mode, stall_after, close_after)

    def _bound_socket(self):
        """A socket on the printer's port (any free port while it has none),
        which the holder and the listeners share."""
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        # A small receive buffer, so a printer that stops reading is felt
        # soon. Set on the listener, each connection has it from its first
        # byte: set after accept, a connection of a loaded machine has taken
        # a short job whole into loopback's larger buffer by then.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.bind(("127.0.0.1", self.port))
        return s

    @property
    def uri(self):
        return f"socket://127.0.0.1:{self.port}"

    def set_mode(self, mode, stall_after=0, close_after=0):
        with self.lock:
            self.mode, self.stall_after, self.close_after = mode, stall_after, close_after
            self.dropping.clear()
            if mode == "refuse" and self.listening:
                self.listener.close()
                self.listening = False
            elif mode != "refuse" and not self.listening:
                if self.listener.fileno() < 0:
                    self.listener = self._bound_socket()
                self.listener.listen(8)
                self.listening = True
            self.changed.notify_all()

    def _serve(self):
        while not self.stopped.is_set():
            with self.changed:
                # A refusing printer has no listener: wait for the next mode.
                self.changed.wait_for(lambda: self.listening or self.stopped.is_set())
                listener = self.listener if self.listening else None
            if listener is None:
                continue
            listener.settimeout(0.1)
            try:
                conn, _ = listener.accept()
            except OSError:
                continue
            with self.lock:
                path = os.path.join(self.directory, f"connection-{len(self.connections) + 1}.prn")
                open(path, "wb").close()
                self.connections.append(path)
                self.ends.append(threading.Event())
                self.open_sockets.append(conn)
                settings = (self.mode, self.stall_after, self.close_after)
            threading.Thread(target=self._receive, args=(conn, path, settings, self.ends[-1]),
                             daemon=True).start()

    def _receive(self, conn, path, settings, end):
        mode, stall_after, close_after = settings
        got = 0
        with open(path, "ab") as out:
            while not self.stopped.is_set():
                if mode == "stall" and got >= stall_after:
                    # A stalled printer reads nothing more until it is
                    # closed or vanishes: then the unread bytes reset the
                    # connection.
                    while not self.stopped.is_set() and not self.dropping.is_set():
                        self.dropping.wait(0.1)
                    if self.dropping.is_set():
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        break
                    continue
                want = 4096 if mode == "slow" else 65536
                if mode == "stall":
                    want = min(want, stall_after - got)
                if mode == "close":
                    want = min(want, close_after - got)
                    if want <= 0:
                        break
                conn.settimeout(0.1)
                try:
                    data = conn.recv(want)
                except socket.timeout:
                    continue
                except OSError:
                    break
                if not data:
                    if mode == "keep":
                        # Took every byte, never says it is done.
                        self.stopped.wait()
                    break
                out.write(data)
                out.flush()
                got += len(data)
                if mode == "slow":
                    time.sleep(0.002)
        try:
            conn.close()
        except OSError:
            pass
        end.set()

    def drop(self):
        """Resets every stalled connection, as a printer that vanishes with
        bytes it has not read."""
        self.dropping.set()

    def received(self, first=0, timeout=60):
        """The bytes of connection first and those after it, in order, once
        each has ended: a job the server has finished may still be on its
        way to a slow printer."""
        with self.lock:
            paths, ends = list(self.connections[first:]), list(self.ends[first:])
        for n, end in enumerate(ends):
            if not end.wait(timeout):
                fail(f"the printer's connection {first + n + 1} did not end in {timeout} s")
        data = b""
        for path in paths:
            with open(path, "rb") as f:
                data += f.read()
        return data

    def close(self):
        self.stopped.set()
        with self.lock:
            self.changed.notify_all()
            self.listener.close()
            self.holder.close()
            for conn in self.open_sockets:
                try:
                    conn.close()
                except OSError:
                    pass
        self.thread.join(timeout=5)


def poll_until(predicate, timeout, interval=0.05):
    """The one wait for a state that gives no notice of its change (a job's
    IPP state, a process's listener, its children): asks predicate() every
    interval until it gives a true value, which it returns, or None once
    timeout seconds have passed."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value or time.time() > deadline:
            return value or None
        time.sleep(interval)


def wait_for(what, predicate, timeout, interval=0.05):
    """Waits until predicate() gives a true value, which it returns."""
    value = poll_until(predicate, timeout, interval)
    if not value:
        fail(f"{what} did not happen in {timeout} s")
    return value


# -- a small disk ----------------------------------------------------------

def in_private_mounts(argv):
    """Runs this test again in a private mount namespace (unshare -m), where
    what it mounts is seen by it and its children only and goes away with
    them; returns only there."""
    if os.environ.get("QD_PRIVATE_MOUNTS") == "1":
        return
    if os.geteuid() != 0:
        skip("a private mount namespace for a small disk needs root")
    require([("unshare", "util-linux"), ("mount", "mount")])
    r = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *argv],
                       env=dict(os.environ, QD_PRIVATE_MOUNTS="1"))
    sys.exit(r.returncode)


class SmallDisk:
    """A tmpfs of size bytes mounted at path (in a private mount namespace:
    in_private_mounts), which fill() fills to the last byte and free()
    empties again; unmounted at the end."""

    def __init__(self, path, size):
        self.path, self.filler = path, os.path.join(path, ".filler")
        os.makedirs(path, exist_ok=True)
        r = run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "qdsmalldisk", path])
        if r.returncode != 0:
            fail(f"cannot mount a tmpfs at {path}: {r.stderr}")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        run(["umount", self.path])
        return False

    def fill(self):
        """Writes until no byte more fits."""
        with open(self.filler, "ab", buffering=0) as f:
            for chunk in (65536, 4096, 1):
                try:
                    while True:
                        f.write(b"\0" * chunk)
                except OSError:
                    pass
        if os.statvfs(self.path).f_bavail != 0:
            fail(f"{self.path} is not full after filling it")

    def free(self):
        os.remove(self.filler)
