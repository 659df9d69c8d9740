#!/usr/bin/env python3
"""The Windows 7 import check against objdump -p texts written for the case."""
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_imports  # noqa: E402


def objdump_text(tables, subsystem=(5, 2)):
    """objdump -p's layout for TABLES ({dll: [function]}), as mingw-w64's objdump prints it."""
    lines = ["MajorSubsystemVersion\t%d" % subsystem[0], "MinorSubsystemVersion\t%d" % subsystem[1],
             "", "The Import Tables (interpreted .idata section contents)",
             " vma:            Hint    Time      Forward  DLL       First", ""]
    for dll, functions in tables.items():
        lines += ["\tDLL Name: %s" % dll, "\tvma:  Hint/Ord Member-Name Bound-To"]
        lines += ["\t%x\t  %d  %s" % (0x71b0 + 8 * i, 200 + i, f) for i, f in enumerate(functions)]
        lines.append("")
    lines.append("PE File Base Relocations (interpreted .reloc section contents)")
    return "\n".join(lines) + "\n"


WINDOWS_7_EXE = {"KERNEL32.dll": ["CreateFileW", "GetTickCount64", "GetQueuedCompletionStatusEx"],
                 "msvcrt.dll": ["malloc", "_wfopen"], "WS2_32.dll": ["WSAStartup"],
                 "SHELL32.dll": ["Shell_NotifyIconW", "SHGetKnownFolderPath"], "WINSPOOL.DRV": ["OpenPrinterW"]}


class ImportCheck(unittest.TestCase):
    def test_an_exe_of_windows_7_functions_passes_and_its_tables_are_read_whole(self):
        text = objdump_text(WINDOWS_7_EXE)
        self.assertEqual(check_imports.problems(text), [])
        self.assertEqual(check_imports.imports(text),
                         {dll.lower(): functions for dll, functions in WINDOWS_7_EXE.items()})

    def test_each_kind_of_newer_import_is_named(self):
        cases = [
            ({"api-ms-win-core-synch-l1-2-0.dll": ["WaitOnAddress"]}, (5, 2),
             "api-ms-win-core-synch-l1-2-0.dll, which Windows 7 does not have"),
            ({"ucrtbase.dll": ["malloc"]}, (5, 2), "ucrtbase.dll, which Windows 7 does not have"),
            ({"shcore.dll": ["GetDpiForMonitor"]}, (5, 2), "shcore.dll, which is not one of the allowed"),
            ({"KERNEL32.dll": ["CreateFileW", "GetSystemTimePreciseAsFileTime"]}, (5, 2),
             "kernel32.dll!GetSystemTimePreciseAsFileTime, which needs Windows 8"),
            ({"USER32.dll": ["GetDpiForWindow"]}, (5, 2), "user32.dll!GetDpiForWindow, which needs Windows 10"),
            ({"KERNEL32.dll": ["CreateFileW"]}, (6, 2), "subsystem version 6.2 is newer than Windows 7"),
        ]
        for tables, subsystem, expected in cases:
            with self.subTest(expected):
                found = check_imports.problems(objdump_text(tables, subsystem))
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])


if __name__ == "__main__":
    unittest.main()
