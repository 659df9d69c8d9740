"""The Linux package: built by scripts/package-deb.sh, clean under lintian, holding exactly the
listed files; installed on this machine, the agent from /usr/bin logs under XDG_STATE_HOME and
shows its icon from /usr/share; an upgrade over the running copy and the removal leave no
stray file. The test installs only when no kiv-print-agent package is installed already, and
always purges what it installed."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from agent import BIN_DIR, REPO, config_toml, curl, free_port
from cupsbed import die_with_parent
from desktop import SessionBus, TrayItem, eventually

PACKAGE = "kiv-print-agent"
BUILD_DIR = os.path.dirname(BIN_DIR)
CONTENTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "package_contents.txt")
CONFFILE = "/etc/xdg/autostart/%s.desktop" % PACKAGE


def run(*argv, check=True, timeout=300):
    r = subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(argv), r.returncode, r.stdout, r.stderr))
    return r


def dpkg(*args):
    """dpkg ARGS, waiting while another install holds dpkg's lock."""
    deadline = time.monotonic() + 600
    while True:
        r = run("dpkg", *args, check=False)
        if r.returncode == 0 or "lock" not in r.stderr or time.monotonic() > deadline:
            break
        time.sleep(2)
    if r.returncode != 0:
        raise AssertionError("dpkg %s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def text_of(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def installed():
    r = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    return r.returncode == 0 and "not-installed" not in r.stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The script names the package it built (version and architecture are its own).
        cls.deb = run(os.path.join(REPO, "scripts", "package-deb.sh"), BUILD_DIR).stdout.split()[-1]

    def test_lintian_reports_no_error(self):
        r = run("lintian", self.deb, check=False)
        errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [], r.stdout)
        self.assertIn(r.returncode, (0, 1), r.stderr)  # 1: warnings only, none of them errors

    def test_contents_are_the_listed_files(self):
        listing = run("dpkg-deb", "-c", self.deb).stdout.splitlines()
        files = sorted(l.split()[5][1:] for l in listing if not l.split()[5].endswith("/"))
        with open(CONTENTS) as f:
            self.assertEqual(files, sorted(l.strip() for l in f if l.strip()))
        control = run("dpkg-deb", "-I", self.deb).stdout
        self.assertIn(" conffiles", control)
        for dependency in ("libsystemd0", "libcups2", "libstdc++6"):
            self.assertIn(dependency, control)

    def test_install_run_upgrade_and_remove(self):
        if installed():
            self.skipTest("a %s package is installed on this machine; not touching it" % PACKAGE)
        self.addCleanup(lambda: installed() and dpkg("--purge", PACKAGE))
        dpkg("-i", self.deb)
        ours = [p for p in run("dpkg-query", "-L", PACKAGE).stdout.splitlines() if p.strip()]
        self.assertIn("/usr/bin/kiv-print-agent", ours)

        home = tempfile.mkdtemp(prefix="kiv-pkg-home-")
        self.addCleanup(shutil.rmtree, home, True)
        port = free_port()
        os.makedirs(os.path.join(home, ".config", "KivPrintAgent"))
        with open(os.path.join(home, ".config", "KivPrintAgent", "config.toml"), "w") as f:
            f.write(config_toml(port))
        state = os.path.join(home, "state")
        log = os.path.join(state, PACKAGE, "kiv-print-agent.log")
        with SessionBus() as bus, bus.services(watcher=True) as desk:
            env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_STATE_HOME": state,
                   "XDG_CONFIG_HOME": os.path.join(home, ".config"), "DBUS_SESSION_BUS_ADDRESS": bus.address,
                   "CUPS_SERVER": os.path.join(home, "no-cupsd.sock")}
            agent = subprocess.Popen(["/usr/bin/kiv-print-agent"], cwd=home, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
            self.addCleanup(lambda: agent.poll() is None and (agent.kill(), agent.wait()))
            eventually(lambda: "监听端口: localhost:%d" % port in text_of(log),
                       what="the start-up records in the state folder's log")
            self.assertFalse(os.path.exists("/usr/bin/kiv-print-agent.log"))
            # The icon file under /usr/share: the item is shown with its pixmaps.
            reg = desk.wait_record("RegisterStatusNotifierItem")[0]
            pixmaps = TrayItem(bus.conn, reg["service"]).prop("IconPixmap")
            self.assertEqual([p[0] for p in pixmaps], [16, 32, 64])

            # An upgrade over the running copy: the file is replaced, the copy serves on.
            dpkg("-i", self.deb)
            self.assertEqual(curl("http://127.0.0.1:%d/" % port).status, 200)
            agent.terminate()
            agent.wait(5)
        self.assertEqual([p for p in ours if any(os.path.lexists(p + s) for s in (".dpkg-new", ".dpkg-old"))], [])

        dpkg("-r", PACKAGE)
        # Removal keeps the login entry as the administrator's configuration, as dpkg does
        # with every conffile (it names the program in TryExec, so it starts nothing now);
        # a purge takes it too.
        left = [p for p in ours if os.path.lexists(p) and not os.path.isdir(p)]
        self.assertEqual(left, [CONFFILE])
        self.assertFalse(any(os.path.exists(d) for d in ("/usr/share/%s" % PACKAGE, "/usr/share/doc/%s" % PACKAGE)))
        dpkg("--purge", PACKAGE)
        self.assertEqual([p for p in ours if os.path.lexists(p) and not os.path.isdir(p)], [])
        self.assertFalse(installed())


if __name__ == "__main__":
    unittest.main()
