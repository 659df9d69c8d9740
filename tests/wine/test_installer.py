"""The per-user installer under wine: install, upgrade over a running agent, an upgrade that cannot
write every file, start with Windows, an install into another folder, uninstall, the matching exe
on 64-bit and 32-bit Windows, the version record and signing."""

import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import winenv  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
BIN_DIR = Path(os.environ.get("KIV_WIN_BIN_DIR", ROOT / "build" / "windows" / "bin"))
SETUP = BIN_DIR.parent / "kiv-print-agent-0.1.0-setup.exe"
BUILD_INSTALLER = ROOT / "scripts" / "build-installer.sh"
APP_ICON = ROOT / "resources" / "app-icon.ico"

NAME = "KivPrintAgent"
TITLE = "Kiv 小票打印代理"
EXE = "kiv-print-agent.exe"
UNKEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KivPrintAgent"
RUNKEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
APPKEY = r"HKCU\Software\KivPrintAgent"
EXIT_FILE_BUSY = 3
SETUP_LOG = "kiv-print-agent-setup.log"


def reg_values(env, key):
    """The values of `key` as {name: text}, or None when the key does not exist. Read through
    `reg export` (UTF-16LE), because `reg query` garbles Chinese."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "key.reg"
        done = env.run(["reg.exe", "export", key, env.winepath(out), "/y"], capture_output=True)
        if done.returncode != 0 or not out.exists():
            return None
        text = out.read_bytes().decode("utf-16-le").lstrip("\ufeff").replace("\r\n", "\n")
    values = {}
    for name, value in re.findall(r'^"((?:[^"\\]|\\.)*)"=(.*)$', text, re.M):
        if value.startswith('"'):
            value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        values[name.replace("\\\\", "\\")] = value
    return values


# A window like the agent's control window (message-only, of its class) but with another user's
# SID in its title, as a copy of another user would show it; it notes a WM_CLOSE and otherwise
# keeps running.
OTHER_USERS_WINDOW_C = r"""
#include <windows.h>
static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) {
    CloseHandle(CreateFileW(L"closed", GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0));
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR line, int show) {
  WNDCLASSW c = {0};
  c.lpfnWndProc = proc;
  c.hInstance = instance;
  c.lpszClassName = L"KivPrintAgentControl";
  RegisterClassW(&c);
  CreateWindowW(c.lpszClassName, L"KivPrintAgent S-1-5-21-1111111111-2222222222-3333333333-1002",
                0, 0, 0, 0, 0, HWND_MESSAGE, 0, instance, 0);
  CloseHandle(CreateFileW(L"ready", GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0));
  MSG msg;
  while (GetMessageW(&msg, 0, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
"""


# Holds the file named by its argument open with share mode 0, as a program that keeps a file to
# itself does, until it is killed.
HOLD_FILE_C = r"""
#include <windows.h>
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR line, int show) {
  HANDLE held = CreateFileW(line, GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(CreateFileW(L"ready", GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0));
  Sleep(INFINITE);
  return 0;
}
"""


def compile_helper(folder, name, source):
    """A small Windows program of SOURCE at FOLDER/NAME.exe."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.c").write_text(source)
    subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-mwindows", "-o", folder / f"{name}.exe",
                    folder / f"{name}.c"], check=True, capture_output=True)
    return folder / f"{name}.exe"


def start_helper(env, exe, *args):
    """Starts EXE in ENV from its folder and waits for the file "ready" it writes there."""
    process = env.popen([str(exe), *args], cwd=exe.parent)
    env.wait_until(lambda: (exe.parent / "ready").exists() or process.poll() is not None, 30,
                   f"{exe.name} ready")
    if process.poll() is not None:
        raise AssertionError(f"{exe.name} ended at once with {process.returncode}")
    return process


def architecture(exe):
    """"x86-64" or "i386", from the PE header."""
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-f", str(exe)], capture_output=True, text=True,
                             check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
    return re.search(r"file format pei-(\S+)", headers).group(1)


def build_setup(stage, version, out):
    """An installer of `stage` with another version, as scripts/build-windows.sh makes it."""
    subprocess.run([str(BUILD_INSTALLER), str(stage), version, str(out)], check=True,
                   capture_output=True, timeout=120)


def run_setup(env, program, *args):
    """Runs an installer or uninstaller to its end. Its output goes to files, not pipes: the agent
    it starts inherits them, and a pipe would stay open as long as the agent runs."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = env.run([str(program), *args], stdout=out, stderr=err, timeout=120)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode, out.read(), err.read())


def agent_status(port):
    """The status route's answer, or None while nothing answers on `port`."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=2) as reply:
            return json.loads(reply.read())
    except OSError:
        return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def timed(action):
    start = time.monotonic()
    result = action()
    return result, time.monotonic() - start


@unittest.skipUnless(SETUP.exists(), f"no installer at {SETUP} (scripts/build-windows.sh)")
class InstallerLifecycle(unittest.TestCase):
    """One prefix through the life of an installation; each step builds on the one before."""

    @classmethod
    def setUpClass(cls):
        cls.env = winenv.WineEnv(display=True).__enter__()
        cls.tmp = Path(tempfile.mkdtemp(prefix="kiv-installer-"))
        cls.port = free_port()
        cls.settings = Path(cls.env.appdata) / NAME
        cls.settings.mkdir(parents=True, exist_ok=True)
        (cls.settings / "config.toml").write_text(
            f'printer_name = ""\nlisten_port = {cls.port}\npaper_width = 32\nauto_start = false\n')
        cls.install_dir = Path(cls.env.localappdata) / "Programs" / NAME
        cls.shortcut = (Path(cls.env.appdata) / "Microsoft" / "Windows" / "Start Menu" / "Programs"
                        / f"{TITLE}.lnk")

    @classmethod
    def tearDownClass(cls):
        cls.env.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setup(self, installer, *switches):
        return timed(lambda: run_setup(self.env, installer, "/S", *switches))

    def wait_answering(self):
        self.assertTrue(self.env.wait_until(lambda: agent_status(self.port) is not None, 30),
                        "the agent does not answer GET /")

    def agent_processes(self):
        done = self.env.run(["tasklist.exe"], capture_output=True, text=True, errors="replace")
        return [line for line in done.stdout.splitlines() if EXE in line.lower()]

    def test_lifecycle(self):
        self.check_install()
        self.check_trust_switch()
        self.check_upgrade_over_running_agent()
        self.check_file_in_the_way()
        self.check_autostart_off()
        self.check_install_elsewhere()
        self.check_uninstall()

    def check_install(self):
        done, seconds = self.setup(SETUP, "/AUTOSTART")
        print(f"\ninstall: {seconds:.2f} s", file=sys.stderr)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in (EXE, "app-icon.ico", "uninstall.exe"):
            self.assertTrue((self.install_dir / name).is_file(), name)
        win_dir = self.env.winepath(self.install_dir)
        uninstaller = f'"{win_dir}\\uninstall.exe"'
        values = reg_values(self.env, UNKEY)
        self.assertIsNotNone(values, "no Uninstall key")
        for name, expected in {"DisplayName": TITLE, "DisplayVersion": "0.1.0", "Publisher": "Kiv",
                               "DisplayIcon": f"{win_dir}\\app-icon.ico", "InstallLocation": win_dir,
                               "UninstallString": uninstaller,
                               "QuietUninstallString": f"{uninstaller} /S"}.items():
            self.assertEqual(values.get(name), expected, name)
        self.assertEqual(reg_values(self.env, RUNKEY).get(NAME), f'"{win_dir}\\{EXE}"')
        self.assertTrue(self.shortcut.is_file())
        self.assertEqual(architecture(self.install_dir / EXE), "x86-64", "64-bit Windows gets the 64-bit exe")
        self.wait_answering()

    def check_trust_switch(self):
        """/TRUST= adds its sites to the sites file (over a running agent, as an upgrade is), the
        administrator's comment and lists kept; a value that is no site changes nothing."""
        sites = self.settings / "sites.toml"
        sites.write_text('# 管理员\nallow = ["https://a.example"]\nblock = ["https://b.example"]\n', encoding="utf-8")
        done, _ = self.setup(SETUP, "/TRUST=https://POS.example.com:443,https://b.example")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sites.read_text(encoding="utf-8"),
                         '# 管理员\nallow = ["https://a.example", "https://pos.example.com", "https://b.example"]\n'
                         'block = []\nprint = "any"\n')
        self.wait_answering()  # its control window up, so that the next run can end it
        before = sites.read_text(encoding="utf-8")
        done, _ = self.setup(SETUP, "/TRUST=pos.example.com")
        self.assertEqual(done.returncode, 4)
        self.assertEqual(sites.read_text(encoding="utf-8"), before)
        self.wait_answering()

    def check_upgrade_over_running_agent(self):
        stage = self.tmp / "stage"
        shutil.copytree(self.install_dir, stage, ignore=shutil.ignore_patterns(
            "uninstall.exe", "uninstall-core.exe", "kiv-print-agent.log", SETUP_LOG))
        # Bytes after the last section: the same program, told apart by its hash.
        with open(stage / EXE, "ab") as exe:
            exe.write(b"upgrade build 0.1.1")
        new_hash = hashlib.sha256((stage / EXE).read_bytes()).hexdigest()
        build_setup(stage, "0.1.1", self.tmp / "upgrade-setup.exe")
        self.assertIsNotNone(agent_status(self.port), "the first copy is not running")
        other_user = start_helper(self.env, compile_helper(self.tmp / "other", "other-user", OTHER_USERS_WINDOW_C))
        try:
            done, seconds = self.setup(self.tmp / "upgrade-setup.exe")
            other_ran_on = other_user.poll() is None
        finally:
            # By its own process, with a limit: the clean-up can fail the test but never hang it.
            not_ended = winenv.end_process(other_user, 30)
        self.assertTrue(other_ran_on, "another user's copy was ended")
        self.assertFalse((self.tmp / "other" / "closed").exists(), "another user's copy was asked to end")
        self.assertIsNone(not_ended)
        self.new_hash = new_hash
        print(f"upgrade over the running agent: {seconds:.2f} s", file=sys.stderr)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(hashlib.sha256((self.install_dir / EXE).read_bytes()).hexdigest(), new_hash)
        self.assertEqual(reg_values(self.env, UNKEY).get("DisplayVersion"), "0.1.1")
        self.assertIn(NAME, reg_values(self.env, RUNKEY), "an upgrade without /AUTOSTART keeps it")
        log = (self.install_dir / "kiv-print-agent.log").read_text(errors="replace")
        self.assertIn("安装程序请求退出", log)
        self.wait_answering()

    def check_file_in_the_way(self):
        """An upgrade that cannot replace one file (a folder in its place; the file held open with
        share mode 0) keeps the old version whole, starts its agent again and says why."""
        blocker = self.install_dir / "app-icon.ico"
        holder = compile_helper(self.tmp / "holder", "hold-file", HOLD_FILE_C)

        def folder_in_the_way():
            blocker.unlink()
            (blocker / "held").mkdir(parents=True)

            def unblock():
                shutil.rmtree(blocker)
                shutil.copy(self.tmp / "stage" / "app-icon.ico", blocker)
            return unblock

        def file_held_open():
            (holder.parent / "ready").unlink(missing_ok=True)
            process = start_helper(self.env, holder, self.env.winepath(blocker))
            return lambda: winenv.end_process(process, 30)

        for label, block in (("a folder in the way", folder_in_the_way), ("a file held open", file_held_open)):
            with self.subTest(label):
                self.wait_answering()
                unblock = block()
                try:
                    done, seconds = self.setup(SETUP)
                finally:
                    not_ended = unblock()
                print(f"{label}: failed upgrade in {seconds:.2f} s", file=sys.stderr)
                self.assertIsNone(not_ended)
                self.assertEqual(done.returncode, EXIT_FILE_BUSY)
                self.assertIn(b"cannot replace or remove", done.stderr)
                self.assertIn(b"app-icon.ico", done.stderr)
                self.assertEqual(reg_values(self.env, UNKEY).get("DisplayVersion"), "0.1.1",
                                 "a failed install must not record its version")
                self.assertEqual(hashlib.sha256((self.install_dir / EXE).read_bytes()).hexdigest(), self.new_hash,
                                 "the old exe stays in place")
                self.assertEqual(sorted(p.name for p in self.install_dir.iterdir() if p.name.startswith("~")), [])
                log = (self.install_dir / SETUP_LOG).read_bytes().decode("utf-16")
                self.assertIn("cannot replace or remove", log.splitlines()[-1])
                self.assertIn("app-icon.ico", log.splitlines()[-1])
                # The agent that the installer stopped runs again.
                self.wait_answering()

    def check_autostart_off(self):
        done, _ = self.setup(self.tmp / "upgrade-setup.exe", "/AUTOSTART=0")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(NAME, reg_values(self.env, RUNKEY))
        self.wait_answering()

    def check_install_elsewhere(self):
        """An install into another folder removes the earlier copy first and keeps the settings."""
        earlier = self.install_dir
        elsewhere = Path(self.env.prefix) / "drive_c" / "KivElsewhere"
        done, _ = self.setup(self.tmp / "upgrade-setup.exe", "/D=" + self.env.winepath(elsewhere))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue((elsewhere / EXE).is_file())
        self.env.wait_until(lambda: not earlier.exists(), 15, "the earlier copy removed")
        values = reg_values(self.env, UNKEY)
        self.assertEqual(values.get("InstallLocation"), self.env.winepath(elsewhere))
        self.assertEqual(values.get("DisplayVersion"), "0.1.1")
        self.assertTrue(self.shortcut.is_file())
        self.assertTrue((self.settings / "config.toml").is_file())
        self.wait_answering()
        self.install_dir = elsewhere

    def check_uninstall(self):
        uninstaller = self.env.winepath(self.install_dir / "uninstall.exe")
        temp_before = sorted(os.listdir(self.env.temp))
        start = time.monotonic()
        done = run_setup(self.env, uninstaller, "/S")
        seconds = time.monotonic() - start
        # It returns when the work is done: the agent stopped, the entries and the files gone
        # (its own file goes as it ends).
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIsNone(agent_status(self.port))
        self.assertIsNone(reg_values(self.env, UNKEY))
        left = sorted(p.name for p in self.install_dir.iterdir()) if self.install_dir.exists() else []
        self.assertLessEqual(set(left), {"uninstall.exe"}, left)
        if not self.env.wait_until(lambda: not self.install_dir.exists(), 30):
            self.fail(f"left behind: {sorted(p.name for p in self.install_dir.iterdir())}")
        print(f"uninstall: {seconds:.2f} s", file=sys.stderr)
        self.env.wait_until(lambda: sorted(os.listdir(self.env.temp)) == temp_before, 10,
                            f"nothing left in %TEMP% (was {temp_before})")
        self.assertIsNone(reg_values(self.env, APPKEY))
        self.assertNotIn(NAME, reg_values(self.env, RUNKEY) or {})
        self.assertFalse(self.shortcut.exists())
        self.assertTrue((self.settings / "config.toml").is_file())
        self.assertTrue(self.env.wait_until(lambda: not self.agent_processes(), 10),
                        self.agent_processes())
        self.assertIsNone(agent_status(self.port))


@unittest.skipUnless(SETUP.exists(), f"no installer at {SETUP} (scripts/build-windows.sh)")
class InstallerOn32BitWindows(unittest.TestCase):
    def test_installs_the_32_bit_exe_and_uninstalls(self):
        with winenv.WineEnv(display=True, arch="win32") as env:
            done = run_setup(env, SETUP, "/S", "/NORUN")
            self.assertEqual(done.returncode, 0, done.stderr)
            installed = Path(env.localappdata) / "Programs" / NAME
            self.assertEqual(architecture(installed / EXE), "i386")
            done = run_setup(env, env.winepath(installed / "uninstall.exe"), "/S")
            self.assertEqual(done.returncode, 0, done.stderr)
            env.wait_until(lambda: not installed.exists(), 30, "the install folder removed")


def version_record(exe):
    """The StringFileInfo values and FILEVERSION of a PE file, read with windres."""
    rc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(exe), "-O", "rc"],
                        capture_output=True, text=True, check=True).stdout
    values = {}
    for name, wide, text in re.findall(r'VALUE "(\w+)", (L?)"([^"]*)"', rc):
        values[name] = re.sub(r"\\x([0-9a-f]{4})", lambda m: chr(int(m.group(1), 16)), text) if wide else text
    values["FILEVERSION"] = re.search(r"FILEVERSION ([\d, ]+)", rc).group(1).replace(" ", "")
    return values


@unittest.skipUnless(SETUP.exists(), f"no installer at {SETUP} (scripts/build-windows.sh)")
class InstallerFile(unittest.TestCase):
    def test_version_record_and_manifest(self):
        record = version_record(SETUP)
        self.assertEqual(record["FILEVERSION"], "0,1,0,0")
        self.assertEqual(record["ProductVersion"], "0.1.0")
        self.assertEqual(record["ProductName"], TITLE)
        self.assertEqual(record["FileDescription"], f"{TITLE} 安装程序")
        # Per user: no elevation is asked for.
        self.assertIn(b'level="asInvoker"', SETUP.read_bytes())


@unittest.skipUnless(SETUP.exists() and shutil.which("osslsigncode"), "no installer or no osslsigncode")
class Signing(unittest.TestCase):
    """A throwaway self-signed certificate signs the agent, the uninstaller and the installer."""

    def test_signed_build_verifies_and_installs(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                            tmp / "key.pem", "-out", tmp / "cert.pem", "-days", "2", "-subj",
                            "/CN=Kiv test signing", "-addext", "extendedKeyUsage=codeSigning"],
                           check=True, capture_output=True)
            subprocess.run(["openssl", "pkcs12", "-export", "-inkey", tmp / "key.pem", "-in",
                            tmp / "cert.pem", "-out", tmp / "test.p12", "-passout", "pass:s3cret word"],
                           check=True, capture_output=True)
            stage = tmp / "stage"
            stage.mkdir()
            shutil.copy(BIN_DIR / EXE, stage)
            shutil.copy(APP_ICON, stage)
            signing = dict(os.environ, KIV_SIGN_PFX=str(tmp / "test.p12"), KIV_SIGN_PASSWORD="s3cret word")
            built = subprocess.run([str(BUILD_INSTALLER), str(stage), "0.1.0", str(tmp / "setup.exe")],
                                   env=signing, capture_output=True, text=True, timeout=120)
            self.assertEqual(built.returncode, 0, built.stderr)
            self.assertNotIn("s3cret", built.stderr)
            self.assertEqual((stage / EXE).read_bytes(), (BIN_DIR / EXE).read_bytes(),
                             "signing must not change the caller's staging folder")
            self.assert_verifies(tmp / "setup.exe", tmp / "cert.pem")
            with winenv.WineEnv(display=True) as env:
                done = run_setup(env, tmp / "setup.exe", "/S", "/NORUN")
                self.assertEqual(done.returncode, 0, done.stderr)
                installed = Path(env.localappdata) / "Programs" / NAME
                self.assert_verifies(installed / EXE, tmp / "cert.pem")
                self.assert_verifies(installed / "uninstall.exe", tmp / "cert.pem")

    def assert_verifies(self, exe, ca):
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(exe)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, f"{exe.name}: {done.stdout}{done.stderr}")
        self.assertIn("Signature verification: ok", done.stdout)


if __name__ == "__main__":
    unittest.main()
