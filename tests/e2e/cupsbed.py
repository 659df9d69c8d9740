"""A private CUPS scheduler with capture printers, for printing end to end.

CupsBed starts its own cupsd: configuration, spool, logs and the listening Unix
socket all live under one short folder in /tmp (a socket path of 108 bytes or
more makes cupsd give up with "No listener sockets present"). Nothing of the
system's CUPS is read or written, and cupsctl is never run.

Every queue is a raw queue whose device is socket://127.0.0.1:PORT, where PORT
belongs to a CaptureServer of its own running in this process: each connection
the socket backend opens is one job, recorded whole once the backend has closed
its sending side. One capture server per queue tells which queue a job took.

    with CupsBed() as bed:
        office = bed.add_queue("Office", default=True)
        ... point the client at bed.client_env() ...
        jobs = office.wait_jobs(1)
"""
import ctypes
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import tempfile
import threading
import time

CUPSD = os.environ.get("KIV_CUPSD", "/usr/sbin/cupsd")

# The private cupsd's configuration, shared with the web client's test bed.
_SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
with open(os.path.join(_SUPPORT, "cups-files.conf.in"), encoding="utf-8") as _f:
    _CUPS_FILES_CONF = _f.read()
with open(os.path.join(_SUPPORT, "cupsd.conf.in"), encoding="utf-8") as _f:
    _CUPSD_CONF = _f.read()


_prctl = ctypes.CDLL(None).prctl  # looked up before any fork
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """preexec_fn: the child gets SIGTERM when the test process dies (a CTest time-out,
    say), so no scheduler or agent outlives the run."""
    _prctl(_PR_SET_PDEATHSIG, int(signal.SIGTERM))


class Job:
    """The bytes of one connection to a capture printer, with its times."""

    def __init__(self, data, t_accept, t_eof):
        self.data = data
        self.t_accept = t_accept
        self.t_eof = t_eof


class CaptureServer(socketserver.ThreadingTCPServer):
    """A raw printer on 127.0.0.1: one recorded Job per connection."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), _CaptureHandler)
        self.port = self.server_address[1]
        self._jobs = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)
        self._thread.start()

    def _record(self, job):
        with self._cond:
            self._jobs.append(job)
            self._cond.notify_all()

    def jobs(self):
        with self._cond:
            return list(self._jobs)

    def wait_jobs(self, count, timeout=30.0):
        """The first `count` jobs, waiting for them; AssertionError on time-out."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self._jobs) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        "capture printer on port %d: %d of %d jobs after %.0f s"
                        % (self.port, len(self._jobs), count, timeout))
                self._cond.wait(left)
            return list(self._jobs[:count])

    def clear(self):
        with self._cond:
            self._jobs.clear()

    def close(self):
        self.shutdown()
        self.server_close()


class _CaptureHandler(socketserver.BaseRequestHandler):
    def handle(self):
        t_accept = time.time()
        chunks = []
        while True:
            chunk = self.request.recv(1 << 16)
            if not chunk:
                break
            chunks.append(chunk)
        # Returning closes our side, which the socket backend waits for.
        self.server._record(Job(b"".join(chunks), t_accept, time.time()))


class CupsError(RuntimeError):
    pass


class CupsBed:
    """A running private cupsd; stop() (or the with block) ends it and cleans up."""

    def __init__(self, loglevel="warn", extra_conf="", failing_device=None, failing_state=None):
        """EXTRA_CONF: further cupsd.conf directives (a load test lifts MaxJobs, say).
        FAILING_DEVICE: a text; the scheduler then also has a backend "kivfail" that reads
        its job, says "ERROR: " + the text and exits 1 (see add_failing_queue); with
        FAILING_STATE (an IPP reason such as media-empty-error) it first reports that reason
        as the printer's, as a printer out of paper does."""
        if not os.access(CUPSD, os.X_OK):
            raise CupsError("cupsd not found at %s: install cups-daemon (and cups for the "
                            "socket backend); printing cannot be tested without it" % CUPSD)
        if not shutil.which("lpadmin"):
            raise CupsError("lpadmin not found: install cups-client")
        if not os.path.exists("/usr/lib/cups/backend/socket"):
            raise CupsError("CUPS socket backend missing: install cups")
        self.run = tempfile.mkdtemp(prefix="kc", dir="/tmp")
        # cupsd runs its backends as the lp user when started by root.
        os.chmod(self.run, 0o755)
        self.socket_path = os.path.join(self.run, "cups.sock")
        self.queues = {}
        self._proc = None
        for d in ("etc", "spool/tmp", "cache", "state", "log", "client", "home"):
            os.makedirs(os.path.join(self.run, d), mode=0o755, exist_ok=True)
        with open(os.path.join(self.run, "etc/cups-files.conf"), "w") as f:
            f.write(_CUPS_FILES_CONF.format(run=self.run))
            if failing_device is not None:
                f.write("ServerBin %s\n" % self._server_bin(failing_device, failing_state))
        with open(os.path.join(self.run, "etc/cupsd.conf"), "w") as f:
            f.write(_CUPSD_CONF.format(run=self.run, loglevel=loglevel, extra=extra_conf))
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    # -- the scheduler ------------------------------------------------------

    def _server_bin(self, message, state=None):
        """A ServerBin of the system's CUPS programs plus the failing backend. A file:
        device cannot stand for a failing printer: CUPS reports a write to /dev/full as
        completed."""
        root = os.path.join(self.run, "serverbin")
        os.makedirs(os.path.join(root, "backend"))
        for d in ("cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"):
            if os.path.exists("/usr/lib/cups/" + d):
                os.symlink("/usr/lib/cups/" + d, os.path.join(root, d))
        os.symlink("/usr/lib/cups/backend/socket", os.path.join(root, "backend", "socket"))
        script = os.path.join(root, "backend", "kivfail")
        with open(script, "w") as f:
            f.write('#!/bin/sh\n'
                    'if [ $# -eq 0 ]; then echo \'direct kivfail "Unknown" "Failing test device"\'; exit 0; fi\n'
                    'if [ $# -ge 6 ]; then cat "$6" >/dev/null; else cat >/dev/null; fi\n'
                    '%s'
                    'echo "ERROR: %s" >&2\n'
                    'exit 1\n' % ('echo "STATE: +%s" >&2\n' % state if state else "", message))
        # Mode 0700 owned by root: cupsd runs it as root, without the lp user's limits.
        os.chmod(script, 0o700)
        return root

    def _conf_args(self):
        return ["-c", os.path.join(self.run, "etc/cupsd.conf"),
                "-s", os.path.join(self.run, "etc/cups-files.conf")]

    def _start(self):
        check = subprocess.run([CUPSD, "-t"] + self._conf_args(), capture_output=True, text=True)
        if check.returncode != 0:
            raise CupsError("cupsd rejects the test configuration:\n" + check.stdout + check.stderr)
        self._out = open(os.path.join(self.run, "log/cupsd.out"), "wb")
        self._proc = subprocess.Popen([CUPSD, "-f"] + self._conf_args(), stdin=subprocess.DEVNULL,
                                      stdout=self._out, stderr=subprocess.STDOUT,
                                      preexec_fn=die_with_parent)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self._proc.poll() is not None:
                raise CupsError("cupsd exited with %s:\n%s" % (self._proc.returncode, self.logs()))
            # lpstat -r exits 0 whether or not the scheduler answers.
            r = self.client("lpstat", "-r", check=False)
            if "is running" in r.stdout and "not running" not in r.stdout:
                return
            time.sleep(0.02)
        raise CupsError("cupsd did not answer within 15 s:\n" + self.logs())

    def logs(self):
        text = []
        for name in ("log/cupsd.out", "log/error_log"):
            try:
                with open(os.path.join(self.run, name), errors="replace") as f:
                    text.append("--- %s\n%s" % (name, f.read()[-4000:]))
            except OSError:
                pass
        return "\n".join(text)

    def client_env(self, base=None):
        """Environment that points libcups and the lp tools at this scheduler only."""
        env = dict(os.environ if base is None else base)
        for k in ("LPDEST", "PRINTER"):
            env.pop(k, None)
        env["CUPS_SERVER"] = self.socket_path
        env["CUPS_SERVERROOT"] = os.path.join(self.run, "client")
        return env

    def client(self, *argv, check=True, input=None):
        env = self.client_env()
        # C.UTF-8: lpadmin refuses queue names beyond ASCII in plain C; the texts stay English.
        env.update(HOME=os.path.join(self.run, "home"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        r = subprocess.run(list(argv), env=env, capture_output=True, text=input is None
                           or isinstance(input, str), input=input, timeout=60)
        if check and r.returncode != 0:
            raise CupsError("%s failed (%d): %s%s" % (" ".join(argv), r.returncode,
                                                       r.stdout, r.stderr))
        return r

    # -- queues -------------------------------------------------------------

    def add_queue(self, name, default=False):
        """A raw queue NAME with a capture printer of its own; returns the CaptureServer."""
        cap = CaptureServer()
        try:
            self.client("lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:%d" % cap.port)
        except BaseException:
            cap.close()
            raise
        self.queues[name] = cap
        if default:
            self.client("lpadmin", "-d", name)
        return cap

    def add_failing_queue(self, name):
        """A raw queue whose device always fails, with the policy that aborts the job
        (needs CupsBed(failing_device=...))."""
        self.client("lpadmin", "-p", name, "-E", "-v", "kivfail:/", "-o",
                    "printer-error-policy=abort-job")

    def remove_queue(self, name):
        self.client("lpadmin", "-x", name)
        self.queues.pop(name).close()

    def set_queues(self, names, default=None):
        """Replaces every queue by NAMES (created in the given order); returns {name: capture}."""
        self.wait_idle()
        for name in list(self.queues):
            self.remove_queue(name)
        for name in names:
            self.add_queue(name, default=(name == default))
        return dict(self.queues)

    def pending_jobs(self):
        """Lines of lpstat -o: jobs that are not completed yet."""
        r = self.client("lpstat", "-o", check=False)
        return [l for l in r.stdout.splitlines() if l.strip()]

    def wait_idle(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while self.pending_jobs():
            if time.monotonic() > deadline:
                raise CupsError("jobs still pending after %.0f s: %s" % (timeout, self.pending_jobs()))
            time.sleep(0.05)

    def finished_jobs(self):
        """(queue, job id, job name) of every finished job, from the scheduler's page log."""
        try:
            with open(os.path.join(self.run, "log/page_log"), errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        jobs = []
        for line in lines:
            # printer user job-id [date] total pages billing host job-name media sides
            head, _, tail = line.partition("] ")
            queue, _user, job_id = head.split(" ")[:3]
            fields = tail.split(" ")
            if len(fields) >= 5 and fields[0] == "total":
                jobs.append((queue, int(job_id), " ".join(fields[4:-2])))
        return jobs

    # -- the end ------------------------------------------------------------

    def stop(self):
        if self._proc is not None and self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._proc = None
        if getattr(self, "_out", None):
            self._out.close()
            self._out = None
        for cap in self.queues.values():
            cap.close()
        self.queues = {}
        if self.run and os.path.isdir(self.run):
            shutil.rmtree(self.run, ignore_errors=True)
        self.run = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def lp_raw(bed, queue, path, title="KivReceipt"):
    """Submits PATH to QUEUE as one raw job with lp, as a person at the shell would."""
    return bed.client("lp", "-d", queue, "-o", "raw", "-t", title, path)


if __name__ == "__main__":
    # Self-check of the bed: two queues, one raw job each through lp, byte-identical.
    payload = bytes([0x1B, 0x40, 0x1C, 0x26]) + bytes(range(256)) + b"\n\x1dVB\x10"
    with CupsBed() as bed:
        a = bed.add_queue("XP-58", default=True)
        b = bed.add_queue("Second")
        path = os.path.join(bed.run, "payload.bin")
        with open(path, "wb") as f:
            f.write(payload)
        t0 = time.monotonic()
        lp_raw(bed, "XP-58", path)
        lp_raw(bed, "Second", path)
        got_a, got_b = a.wait_jobs(1)[0].data, b.wait_jobs(1)[0].data
        print("lpstat -v:\n" + bed.client("lpstat", "-v").stdout.rstrip())
        print("default: " + bed.client("lpstat", "-d").stdout.strip())
        print("both captured in %.0f ms; identical: %s" % ((time.monotonic() - t0) * 1000,
                                                           got_a == payload and got_b == payload))
        raise SystemExit(0 if got_a == payload and got_b == payload else 1)
