#!/usr/bin/env python3
"""The layering check against tiny source trees: one broken tree per rule, and a clean one."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_layering  # noqa: E402

LAYOUT = """# Layers
```layers
main
server, tray
printer, job
platform
base
```
"""

# Everything the rules allow, so that a false alarm on any of it shows.
CLEAN = {
    "base/log.h": "#pragma once\n#include <string>\n#include <csignal>\n",
    "platform/file.h": '#include "base/log.h"\n#include "platform/file_util.h"\n',
    "platform/linux/file.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#ifdef __linux__\n#endif\n',
    "platform/win32/win32.h": "#include <windows.h>\n#if defined(_WIN32)\n#endif\n",
    "printer/windows/spooler.cpp": '#include <winspool.h>\n#include "platform/win32/win32.h"\n',
    "printer/cups/spooler.cpp": '#include <cups/cups.h>\n#include "platform/linux/os_error.h"\n',
    "printer/status_test.cpp": '#include "printer/windows/status.h"\n#include "server/routes.h"\n'
                               '#include "support/log_capture.h"\n',
    "server/routes.cpp": '#include "printer/spooler.h"\n#include "job/print_job.h"\n'
                         '// #include <windows.h> in a comment\n',
    "main/main.cpp": '#include "server/routes.h"\n#include "tray/tray.h"\n#include "base/build_info.h"\n',
    "base/build_info.h.in": "#define KIV_VERSION \"@V@\"\n",
}

# (what breaks, the file that breaks it, its text, the rule and the line it must be reported at)
BROKEN = [
    ("include of a higher module", "platform/paths.cpp", '#include "base/log.h"\n#include "job/print_job.h"\n',
     "layer", 2),
    ("include of the same layer", "server/routes.cpp", '#include "tray/menu.h"\n', "layer", 1),
    ("module missing from the order", "extra/thing.cpp", "#include <string>\n", "layer", 0),
    ("OS header in portable code", "printer/discovery.cpp", "#include <string>\n#include <Windows.h>\n",
     "os-header", 2),
    ("POSIX header in portable code", "job/print_job.cpp", "#include <sys/socket.h>\n", "os-header", 1),
    ("OS header in a unit test", "job/print_job_test.cpp", "#include <unistd.h>\n", "os-header", 1),
    ("system test in portable code", "job/print_job.cpp", "int a;\n#ifdef _WIN32\n#endif\n", "os-macro", 2),
    ("system test by defined()", "server/routes.h", "#if defined(__linux__) && 1\n#endif\n", "os-macro", 1),
    ("linux folder includes win32", "printer/cups/spooler.cpp", '#include "platform/win32/win32.h"\n',
     "system-folder", 1),
    ("windows folder includes linux", "printer/windows/host.cpp", '#include "platform/linux/os_error.h"\n',
     "system-folder", 1),
    ("a test across systems", "printer/cups/spooler_test.cpp", '#include "printer/windows/status.h"\n',
     "system-folder", 1),
    ("portable code reaches a system folder", "job/print_job.cpp", '#include "platform/linux/os_error.h"\n',
     "system-folder", 1),
    ("system folder of a higher module", "platform/linux/file.cpp", '#include "tray/linux/tray_core.h"\n',
     "layer", 1),
]


def make_tree(root, files):
    (root / "docs").mkdir()
    (root / "docs" / "layout.md").write_text(LAYOUT)
    for name, text in files.items():
        path = root / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class CheckLayeringTest(unittest.TestCase):
    def test_clean_tree_passes_with_a_summary(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), CLEAN)
            run = subprocess.run([sys.executable, check_layering.__file__, tmp],
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(run.stdout.strip(), f"layering: {len(CLEAN)} files keep the layers and the system folders")

    def test_each_broken_rule_is_named_at_its_line(self):
        for what, name, text, rule, line in BROKEN:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                make_tree(Path(tmp), {**CLEAN, name: text})
                faults, _ = check_layering.find_violations(tmp)
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(f"src/{name}:{line}: {rule}: "), faults[0])

    def test_broken_tree_fails_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {**CLEAN, "base/log.cpp": '#include "platform/file.h"\n'})
            run = subprocess.run([sys.executable, check_layering.__file__, tmp],
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("src/base/log.cpp:1: layer: base includes platform, a layer above it", run.stdout)

    def test_order_is_read_bottom_up_from_the_block(self):
        with tempfile.TemporaryDirectory() as tmp:
            make_tree(Path(tmp), {})
            layers = check_layering.read_layers(Path(tmp) / "docs" / "layout.md")
        self.assertEqual(layers, {"main": 4, "server": 3, "tray": 3, "printer": 2, "job": 2,
                                  "platform": 1, "base": 0})


if __name__ == "__main__":
    unittest.main()
