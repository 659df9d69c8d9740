"""Runs the Windows build's programs under wine, each test in a wine prefix of its own.

    with WineEnv() as env:                      # display=True: Xvfb and openbox as well
        env.run([env.exe("kiv-escpos.exe"), "--help"])
        with env.agent() as agent:              # the agent on a free port, private config
            curl(agent.url("/"))

A prefix takes about 5 s to create, so the first WineEnv of a machine makes a template under
build/windows (KIV_WINE_TEMPLATE names another place) and every later one copies it. The
exes are found in $KIV_WIN_BIN_DIR (default: build/windows/bin of this checkout), those of the
32-bit build in $KIV_WIN32_BIN_DIR (default: build/windows32/bin); WineEnv(arch="win32") makes
a 32-bit prefix (WINEARCH=win32) from a template of its own and runs the 32-bit exes there.
"""
import fcntl
import getpass
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from agent import AgentLog, config_toml, free_port  # noqa: E402  (shared with the Linux tests)
from cupsbed import die_with_parent  # noqa: E402

BIN_DIR = os.environ.get("KIV_WIN_BIN_DIR") or os.path.join(REPO, "build", "windows", "bin")
BIN_DIR32 = os.environ.get("KIV_WIN32_BIN_DIR") or os.path.join(REPO, "build", "windows32", "bin")
TEMPLATE = os.environ.get("KIV_WINE_TEMPLATE") or os.path.join(REPO, "build", "windows", "wine-template")
# Each prefix architecture has a template of its own; "win64" is wine's default.
TEMPLATES = {"win64": TEMPLATE, "win32": TEMPLATE + "-win32"}
BIN_DIRS = {"win64": BIN_DIR, "win32": BIN_DIR32}

BASE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=", "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            # No print system behind wine unless a test starts one (CupsBed.client_env): a
            # machine's own cupsd must not add its queues to a test's printers.
            "CUPS_SERVER": "/nonexistent/kiv-no-cups.sock"}
# What a Chinese Windows has: ANSI and OEM code page 936 (scripts/install-deps.sh makes the locale).
CHINESE = {"LANG": "zh_CN.UTF-8", "LC_ALL": "zh_CN.UTF-8"}


def wait_until(predicate, timeout, what="condition", interval=0.02):
    """The first true value of PREDICATE(), polled until TIMEOUT seconds; AssertionError after."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not reached within %.0f s" % (what, timeout))
        time.sleep(interval)


def end_process(process, timeout):
    """Kills PROCESS (a Popen, or None) by its own pid and waits up to TIMEOUT seconds. Gives
    None when it has ended, else a text that says so; it never raises, so that it can run in a
    clean-up."""
    if process is None:
        return None
    if process.poll() is None:
        try:
            process.kill()
        except OSError:
            pass
    try:
        process.wait(timeout)
        return None
    except subprocess.TimeoutExpired:
        return "process %d (%s) did not end within %.0f s of its kill" % (
            process.pid, " ".join(map(str, process.args))[:120] if process.args else "?", timeout)


def _unix_environment():
    keep = ("PATH", "HOME", "USER", "LOGNAME", "TMPDIR")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env.update(BASE_ENV)
    env.pop("DISPLAY", None)
    return env


def _make_template(arch):
    """The template prefix of ARCH, made once under a lock so that parallel tests wait for one maker."""
    template = TEMPLATES[arch]
    os.makedirs(os.path.dirname(template), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, "done")):
            return template
        shutil.rmtree(template, ignore_errors=True)
        env = _unix_environment()
        env["WINEPREFIX"] = template
        env["WINEARCH"] = arch
        subprocess.run(["wine", "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=300)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
        open(os.path.join(template, "done"), "w").close()
    return template


class WineEnv:
    """A private wine prefix (and, with DISPLAY=True, a private X display with a window manager)."""

    def __init__(self, display=False, arch="win64"):
        self.display = display
        self.arch = arch
        self.dir = tempfile.mkdtemp(prefix="kiv-wine-")
        self.prefix = os.path.join(self.dir, "prefix")
        self._xvfb = self._wm = None
        self._procs = []
        self.environ = {}

    # -- set-up and tear-down ----------------------------------------------

    def __enter__(self):
        try:
            template = _make_template(self.arch)
            subprocess.run(["cp", "-a", template, self.prefix], check=True)
            os.remove(os.path.join(self.prefix, "done"))
            self.environ = _unix_environment()
            self.environ["WINEPREFIX"] = self.prefix
            self.environ["WINEARCH"] = self.arch
            if self.display:
                self._start_display()
        except BaseException:
            self.close()
            raise
        return self

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.environ["DISPLAY"] = ":" + number
        self._wm = subprocess.Popen(["openbox"], env=self.environ, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def close(self):
        """Ends everything this prefix runs, by process and by the prefix's own wine server. It
        never raises: a clean-up that cannot finish is said on standard error, and the test's
        own result stands."""
        for p in self._procs:
            if p.poll() is None:
                p.kill()
        if self.environ.get("WINEPREFIX"):
            try:
                subprocess.run(["wineserver", "-k"], env=self.environ, capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                print("winenv: the wine server of %s did not end within 60 s" % self.prefix, file=sys.stderr)
        for p in self._procs + [self._wm, self._xvfb]:
            problem = end_process(p, 10)
            if problem:
                print("winenv: %s" % problem, file=sys.stderr)
        if not os.environ.get("KIV_KEEP_TMP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def __exit__(self, *exc):
        self.close()

    # -- running programs ---------------------------------------------------

    @staticmethod
    def exe(name, arch="win64"):
        """The Unix path of a program of the Windows build (ARCH "win32": of the 32-bit build)."""
        return os.path.join(BIN_DIRS[arch], name)

    def own_exe(self, name):
        """The Unix path of a program of the build that matches this prefix."""
        return self.exe(name, self.arch)

    def _command(self, args):
        args = list(args)
        return ["wine"] + args if args and args[0].lower().endswith(".exe") else args

    def _env(self, extra):
        env = dict(self.environ)
        env.update(extra or {})
        return env

    def run(self, args, env=None, timeout=120, preexec=None, **kw):
        """subprocess.run of ARGS (an .exe first runs through wine) in this prefix; PREEXEC, when
        given, also runs in the child before it starts."""
        if "stdout" not in kw and "stderr" not in kw:
            kw.setdefault("capture_output", True)
        kw.setdefault("stdin", subprocess.DEVNULL)

        def before():
            die_with_parent()
            if preexec:
                preexec()
        return subprocess.run(self._command(args), env=self._env(env), timeout=timeout,
                              preexec_fn=before, **kw)

    def popen(self, args, env=None, **kw):
        """subprocess.Popen of ARGS in this prefix; ended on close at the latest."""
        kw.setdefault("stdin", subprocess.DEVNULL)
        p = subprocess.Popen(self._command(args), env=self._env(env), preexec_fn=die_with_parent, **kw)
        self._procs.append(p)
        return p

    def winepath(self, unix_path):
        """The Windows form of UNIX_PATH (Z:\\... for a path outside the prefix)."""
        r = self.run(["winepath", "-w", unix_path], text=True, check=True)
        return r.stdout.strip()

    @staticmethod
    def wait_until(predicate, timeout, what="condition"):
        return wait_until(predicate, timeout, what)

    def processes(self, exe_name):
        """Process ids of this prefix's running programs whose command line names EXE_NAME."""
        found = []
        marker = ("WINEPREFIX=" + self.prefix).encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if exe_name.lower().encode() in f.read().lower():
                        found.append(int(pid))
            except OSError:
                pass
        return found

    # -- the user's folders ---------------------------------------------------

    @property
    def user_dir(self):
        return os.path.join(self.prefix, "drive_c", "users", getpass.getuser())

    @property
    def appdata(self):
        return os.path.join(self.user_dir, "AppData", "Roaming")

    @property
    def localappdata(self):
        return os.path.join(self.user_dir, "AppData", "Local")

    @property
    def temp(self):
        """The user's temporary folder (GetTempPathW)."""
        return os.path.join(self.user_dir, "Temp")

    def agent(self, printer_name="", paper_width=32, port=None, env=None, start=True):
        """A WineAgent in this prefix; see there."""
        return WineAgent(self, printer_name, paper_width, port, env, start)


class WineAgent(AgentLog):
    """kiv-print-agent.exe copied into a folder of its own (its log lies beside it), with
    config.toml in %APPDATA%\\KivPrintAgent naming a free port. Use as a context manager."""

    def __init__(self, env, printer_name="", paper_width=32, port=None, extra_env=None, start=True):
        self.env = env
        self.dir = tempfile.mkdtemp(prefix="agent-", dir=env.dir)
        self.exe = os.path.join(self.dir, "kiv-print-agent.exe")
        shutil.copy2(env.own_exe("kiv-print-agent.exe"), self.exe)
        self.log_path = os.path.join(self.dir, "kiv-print-agent.log")
        self.port = port or free_port()
        self.extra_env = dict(extra_env or {})
        self.write_config(printer_name, paper_width)
        self.proc = None
        if start:
            self.start()

    def write_config(self, printer_name="", paper_width=32):
        conf_dir = os.path.join(self.env.appdata, "KivPrintAgent")
        os.makedirs(conf_dir, exist_ok=True)
        with open(os.path.join(conf_dir, "config.toml"), "w") as f:
            f.write(config_toml(self.port, printer_name, paper_width))

    def spawn(self, **kw):
        """One more process of this agent's exe, same folder and configuration."""
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        return self.env.popen([self.exe], env=self.extra_env, cwd=self.dir, **kw)

    def start(self, timeout=60.0):
        self._stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.proc = self.spawn(stdout=subprocess.DEVNULL, stderr=self._stderr)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError("agent exited with %s; log:\n%s" % (self.proc.returncode, self.log()))
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        wait_until(listening, timeout, "the agent listening on port %d" % self.port)
        return self

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)  # wine ends the program on SIGTERM
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                problem = end_process(self.proc, 20)
                if problem:
                    print("winenv: %s" % problem, file=sys.stderr)
        if getattr(self, "_stderr", None):
            self._stderr.close()
            self._stderr = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
