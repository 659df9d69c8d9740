"""Runs the real kiv-print-agent for end-to-end tests, and real clients against it.

Agent() copies the binary into a fresh temporary folder (the agent writes its
log beside its executable), gives it a private HOME and XDG_CONFIG_HOME holding
a config.toml with a free port, starts it, and waits until the port accepts.
The agent never sees the system's CUPS: CUPS_SERVER names the private cupsd of
the test, or a socket path where nothing listens.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from cupsbed import die_with_parent

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(REPO, "tests", "fixtures", "receipts")
BIN_DIR = os.environ.get("KIV_BIN_DIR") or os.path.join(REPO, "build", "bin")
AGENT_BIN = os.path.join(BIN_DIR, "kiv-print-agent")
ESCPOS_BIN = os.path.join(BIN_DIR, "kiv-escpos")

VERSION = "0.1.0-beta"
BANNER = "=== Kiv 小票打印代理 v0.1.0 (Beta) ==="
STATUS_MSG = "Kiv打印代理运行中"
VARY = "origin, access-control-request-method, access-control-request-headers"
BODY_LIMIT = 8 * 1024 * 1024

# 2026-05-01T08:30:05.000250Z  INFO kiv_print_agent: message
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z) (TRACE|DEBUG| INFO| WARN|ERROR) "
                      r"([a-z_:]+): (.*)$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def config_toml(port, printer_name="", paper_width=32):
    return ("printer_name = %s\nlisten_port = %d\npaper_width = %d\nauto_start = false\n"
            % (toml_string(printer_name), port, paper_width))


class AgentError(RuntimeError):
    pass


class AgentLog:
    """The address, the log and a second copy of an agent with `port`, `log_path` and
    spawn(), on either build."""

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def log_records(self):
        """(time, level, target, message) of each record; continuation lines join their record."""
        records = []
        for line in self.log().split("\n"):
            m = LOG_LINE.match(line)
            if m:
                records.append(list(m.groups()))
            elif records and line:
                records[-1][3] += "\n" + line
        return [tuple(r) for r in records]

    def messages(self, target=None):
        return [r[3] for r in self.log_records() if target is None or r[2] == target]

    def run_second_copy(self, timeout):
        """Runs one more copy (the subclass's spawn()) to its end: (exit status, stderr text)."""
        second = self.spawn()
        try:
            _, err = second.communicate(timeout=timeout)
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
        return second.returncode, err.decode("utf-8", "replace")


class Agent(AgentLog):
    """One running agent in a folder of its own. Use as a context manager or call stop()."""

    def __init__(self, printer_name="", paper_width=32, env=None, port=None, start=True, launcher=()):
        """LAUNCHER is a command that runs the agent in its place, e.g. ("prlimit", "--nofile=64")."""
        if not os.access(AGENT_BIN, os.X_OK):
            raise AgentError("agent binary missing: %s (build first, or set KIV_BIN_DIR)" % AGENT_BIN)
        self.dir = tempfile.mkdtemp(prefix="kiv-agent-")
        self.exe = os.path.join(self.dir, "kiv-print-agent")
        shutil.copy2(AGENT_BIN, self.exe)
        self.log_path = os.path.join(self.dir, "kiv-print-agent.log")
        self.home = os.path.join(self.dir, "home")
        self.port = port or free_port()
        conf_dir = os.path.join(self.home, ".config", "KivPrintAgent")
        os.makedirs(conf_dir)
        with open(os.path.join(conf_dir, "config.toml"), "w") as f:
            f.write(config_toml(self.port, printer_name, paper_width))
        self.env = self._environment(env or {})
        self.command = list(launcher) + [self.exe]
        self.proc = None
        if start:
            self.start()

    def _environment(self, extra):
        env = {k: v for k, v in os.environ.items()
               if k in ("PATH", "LANG", "LC_ALL", "TZ")}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   # Unless the test gives a scheduler, point libcups at nothing.
                   CUPS_SERVER=os.path.join(self.dir, "no-cupsd.sock"),
                   CUPS_SERVERROOT=os.path.join(self.dir, "cups-client"))
        env.update(extra)
        return env

    def spawn(self):
        """Starts one more process of this agent's executable (same folder, same config)."""
        return subprocess.Popen(self.command, cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=die_with_parent)

    def start(self, timeout=15.0):
        for f in (getattr(self, "_stdout", None), getattr(self, "_stderr", None)):
            if f:
                f.close()
        self._stdout = open(os.path.join(self.dir, "stdout.txt"), "wb")
        self._stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen(self.command, cwd=self.dir, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=self._stdout,
                                     stderr=self._stderr, preexec_fn=die_with_parent)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AgentError("agent exited with %s before listening; stderr:\n%s\nlog:\n%s"
                                 % (self.proc.returncode, self.stderr(), self.log()))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.02)
        self.stop()
        raise AgentError("agent did not listen on port %d within %.0f s" % (self.port, timeout))

    def wait_log(self, needle, timeout=10.0):
        deadline = time.monotonic() + timeout
        while needle not in self.log():
            if time.monotonic() > deadline:
                raise AssertionError("log never showed %r; log:\n%s" % (needle, self.log()))
            time.sleep(0.02)

    def stderr(self):
        try:
            with open(os.path.join(self.dir, "stderr.txt"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def memory_kib(self):
        """{'VmRSS': kib, 'VmHWM': kib} of the running agent."""
        out = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    out[key] = int(value.split()[0])
        return out

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for f in (getattr(self, "_stdout", None), getattr(self, "_stderr", None)):
            if f:
                f.close()
        if os.environ.get("KIV_KEEP_TMP"):
            return
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Response:
    def __init__(self, status, headers, body, version):
        self.status = status
        self.headers = headers  # [(lower-case name, value)], in wire order
        self.body = body
        self.version = version  # "1.1" or "2", as curl saw it

    def header(self, name):
        """The value of the one header NAME; None when absent, AssertionError when repeated."""
        values = self.header_all(name)
        if len(values) > 1:
            raise AssertionError("header %s repeated: %r" % (name, values))
        return values[0] if values else None

    def header_all(self, name):
        return [v for k, v in self.headers if k == name.lower()]

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return "<HTTP/%s %d %r %r>" % (self.version, self.status, self.headers, self.body[:200])


def curl(url, *args, http2=False, timeout=120):
    """One request with the real curl; ARGS are curl options (-X, -H, --data-binary ...)."""
    with tempfile.TemporaryDirectory(prefix="kiv-curl-") as tmp:
        hdr, body = os.path.join(tmp, "h"), os.path.join(tmp, "b")
        cmd = ["curl", "-sS", "--noproxy", "*", "--max-time", str(timeout), "-D", hdr, "-o", body,
               "-w", "%{http_code} %{http_version}"]
        if http2:
            cmd.append("--http2-prior-knowledge")
        cmd += list(args) + [url]
        r = subprocess.run(cmd, capture_output=True, timeout=timeout + 10)
        if r.returncode != 0:
            raise AssertionError("curl failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")))
        status, version = r.stdout.decode().split()
        with open(hdr, "rb") as f:
            blocks = [b for b in f.read().decode("utf-8", "replace").split("\r\n\r\n") if b.strip()]
        data = b""
        if os.path.exists(body):
            with open(body, "rb") as f:
                data = f.read()
    headers = []
    for line in blocks[-1].split("\r\n")[1:] if blocks else []:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    return Response(int(status), headers, data, version)


def protocols():
    """(label, curl keyword arguments) for HTTP/1.1 and HTTP/2 with prior knowledge."""
    return (("HTTP/1.1", {}), ("HTTP/2", {"http2": True}))


def escpos(page_path, width=32):
    """The one-copy stream that kiv-escpos gives for PAGE_PATH."""
    if not os.access(ESCPOS_BIN, os.X_OK):
        raise AgentError("kiv-escpos missing: %s" % ESCPOS_BIN)
    r = subprocess.run([ESCPOS_BIN, "--width", str(width), page_path], capture_output=True, timeout=120)
    if r.returncode != 0:
        raise AgentError("kiv-escpos failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")))
    return r.stdout


COPY_LABELS = ("第一联", "第二联", "第三联", "第四联", "第五联")


def copy_header(index):
    """Bytes before copy INDEX (from 0) of a job of two or more copies."""
    head = b"\x1b\x40\x1c\x26\x1b\x61\x01"
    if index < len(COPY_LABELS):
        head += ("【" + COPY_LABELS[index] + "】").encode("gbk") + b"\n"
    return head + b"\x1b\x61\x00"


def expected_stream(one_copy, copies):
    if copies <= 1:
        return one_copy
    return b"".join(copy_header(i) + one_copy for i in range(copies))
