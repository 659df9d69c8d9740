"""The agent exe's headers and resources (the 64-bit and the 32-bit build), and the zips for users."""
import os
import re
import subprocess
import tempfile
import unittest
import zipfile

from winenv import BIN_DIR, BIN_DIR32

AGENT = os.path.join(BIN_DIR, "kiv-print-agent.exe")
AGENT32 = os.path.join(BIN_DIR32, "kiv-print-agent.exe")
ZIP = os.path.join(os.path.dirname(BIN_DIR), "kiv-print-agent-0.1.0-win64.zip")
ZIP32 = os.path.join(os.path.dirname(BIN_DIR), "kiv-print-agent-0.1.0-win32.zip")
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "ole32.dll", "winhttp.dll",
               "ws2_32.dll", "advapi32.dll", "gdi32.dll", "comctl32.dll", "mswsock.dll", "winspool.drv"}


def objdump(path):
    return subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, text=True,
                          check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout


class AgentExe(unittest.TestCase):
    def test_gui_subsystem_and_system_dlls_only_in_both_builds(self):
        for exe, file_format in ((AGENT, "pei-x86-64"), (AGENT32, "pei-i386")):
            with self.subTest(file_format):
                headers = objdump(exe)
                self.assertIn("file format " + file_format, headers)
                self.assertRegex(headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")
                dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", headers)}
                self.assertLessEqual(dlls, SYSTEM_DLLS)
                print("\n%s: %d bytes, imports %s" % (exe, os.path.getsize(exe), ", ".join(sorted(dlls))))

    def test_icon_group_1_with_one_256_pixel_image_and_the_version_record(self):
        groups = subprocess.run(["wrestool", "-l", "--type=group_icon", AGENT], capture_output=True,
                                text=True, check=True).stdout
        self.assertRegex(groups, r"--type=14 --name=1 ")
        with tempfile.TemporaryDirectory() as tmp:
            icon = os.path.join(tmp, "icon.ico")
            subprocess.run(["wrestool", "-x", "--type=group_icon", "--name=1", "-o", icon, AGENT], check=True)
            listing = subprocess.run(["icotool", "-l", icon], capture_output=True, text=True, check=True).stdout
        self.assertEqual(listing.split(), "--icon --index=1 --width=256 --height=256 --bit-depth=32 "
                                          "--palette-size=0".split())
        version = subprocess.run(["wrestool", "-x", "-R", "--type=16", "--name=1", AGENT], capture_output=True,
                                 check=True).stdout.decode("utf-16-le", "replace")
        # Each string value follows its key after NUL padding to a 4-byte boundary.
        for key, value in (("ProductVersion", "0.1.0"), ("FileVersion", "0.1.0"),
                           ("ProductName", "kiv-print-agent"), ("FileDescription", "kiv-print-agent")):
            self.assertRegex(version, key + "\0+" + re.escape(value) + "\0")

    def test_the_zips_hold_the_programs_the_icon_the_read_me_and_the_licences(self):
        for zip_path, top, programs, file_format in (
                (ZIP, "kiv-print-agent-0.1.0-win64/", ["kiv-print-agent.exe"], "pei-x86-64"),
                (ZIP32, "kiv-print-agent-0.1.0-win32/", ["kiv-escpos.exe", "kiv-print-agent.exe"], "pei-i386")):
            with self.subTest(top), zipfile.ZipFile(zip_path) as z, tempfile.TemporaryDirectory() as tmp:
                names = sorted(z.namelist())
                self.assertEqual([n for n in names if not n.startswith(top + "licenses/")],
                                 sorted([top + "README.txt", top + "app-icon.ico"] + [top + p for p in programs]))
                # The font of the preview's glyphs and every library linked into the exe.
                for licence in ("OFL-NotoSansCJK", "re2", "nghttp2", "libwebp", "libtiff", "zlib", "qrcodegen",
                                "gcc-runtime", "mingw-w64-runtime"):
                    self.assertIn(top + "licenses/" + licence + ".txt", names)
                readme = z.read(top + "README.txt").decode("utf-8")
                for program in programs:
                    self.assertIn("file format " + file_format, objdump(z.extract(top + program, tmp)))
            for needle in (r"%APPDATA%\\KivPrintAgent\\config\.toml", r"kiv-print-agent\.log", r"GET +/ ",
                           r"GET +/printers", r"POST +/print", r"fetch\(", "日志文件", "Configuration"):
                self.assertRegex(readme, needle)


if __name__ == "__main__":
    unittest.main()
