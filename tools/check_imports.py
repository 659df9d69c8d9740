#!/usr/bin/env python3
"""Checks that Windows exes run on Windows 7 SP1: their import tables (objdump -p) name only
system DLLs that Windows 7 has, no api-ms-win-* set and no Universal CRT, no function that
came later, and a subsystem version Windows 7 loads.

    tools/check_imports.py [--objdump PROGRAM] EXE...
"""
import argparse
import os
import re
import subprocess
import sys

# What the exes may link: Windows 7's own DLLs and the old msvcrt that mingw-w64 targets.
ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "ole32.dll", "winhttp.dll",
                "ws2_32.dll", "advapi32.dll", "gdi32.dll", "comctl32.dll", "mswsock.dll", "winspool.drv"}
# DLL names that mean a newer Windows or a runtime that Windows 7 lacks.
FORBIDDEN_DLL_PREFIXES = ("api-ms-win-", "ext-ms-", "ucrtbase", "vcruntime", "msvcp1")

# Functions of the allowed DLLs that Windows 7 SP1 does not have. The version is the "Minimum
# supported client" of the function's page in Microsoft's Win32 API reference.
NEWER_THAN_WINDOWS_7 = {
    "kernel32.dll": {
        "GetSystemTimePreciseAsFileTime": "Windows 8 (sysinfoapi.h)",
        "CreateFile2": "Windows 8 (fileapi.h)",
        "CopyFile2": "Windows 8 (winbase.h)",
        "GetTempPath2W": "Windows 11, Windows 10 build 20348 (fileapi.h)",
        "GetTempPath2A": "Windows 11, Windows 10 build 20348 (fileapi.h)",
        "WaitOnAddress": "Windows 8 (synchapi.h)",
        "WakeByAddressSingle": "Windows 8 (synchapi.h)",
        "WakeByAddressAll": "Windows 8 (synchapi.h)",
        "InitializeSynchronizationBarrier": "Windows 8 (synchapi.h)",
        "EnterSynchronizationBarrier": "Windows 8 (synchapi.h)",
        "SetThreadDescription": "Windows 10 1607 (processthreadsapi.h)",
        "GetThreadDescription": "Windows 10 1607 (processthreadsapi.h)",
        "GetCurrentThreadStackLimits": "Windows 8 (processthreadsapi.h)",
        "GetProcessInformation": "Windows 8 (processthreadsapi.h)",
        "SetProcessInformation": "Windows 8 (processthreadsapi.h)",
        "GetThreadInformation": "Windows 8 (processthreadsapi.h)",
        "SetThreadInformation": "Windows 8 (processthreadsapi.h)",
        "GetProcessMitigationPolicy": "Windows 8 (processthreadsapi.h)",
        "SetProcessMitigationPolicy": "Windows 8 (processthreadsapi.h)",
        "PrefetchVirtualMemory": "Windows 8 (memoryapi.h)",
        "DiscardVirtualMemory": "Windows 8.1 (memoryapi.h)",
        "OfferVirtualMemory": "Windows 8.1 (memoryapi.h)",
        "VirtualAlloc2": "Windows 10 1803 (memoryapi.h)",
        "MapViewOfFile3": "Windows 10 1803 (memoryapi.h)",
        "CreateFileMappingFromApp": "Windows 8 (memoryapi.h)",
        "GetOverlappedResultEx": "Windows 8 (ioapiset.h)",
        "SetDefaultDllDirectories": "Windows 8; Windows 7 only with update KB2533623 (libloaderapi.h)",
        "AddDllDirectory": "Windows 8; Windows 7 only with update KB2533623 (libloaderapi.h)",
        "RemoveDllDirectory": "Windows 8; Windows 7 only with update KB2533623 (libloaderapi.h)",
        "GetCurrentPackageId": "Windows 8 (appmodel.h)",
        "GetCurrentPackageFullName": "Windows 8 (appmodel.h)",
        "GetPackageFamilyName": "Windows 8 (appmodel.h)",
        "GetFirmwareType": "Windows 8 (winbase.h)",
        "GetSystemCpuSetInformation": "Windows 10 (processthreadsapi.h)",
        "GetFileInformationByName": "Windows 11 (winbase.h)",
    },
    "user32.dll": {
        "GetDpiForWindow": "Windows 10 1607 (winuser.h)",
        "GetDpiForSystem": "Windows 10 1607 (winuser.h)",
        "SetProcessDpiAwarenessContext": "Windows 10 1703 (winuser.h)",
        "SetThreadDpiAwarenessContext": "Windows 10 1607 (winuser.h)",
        "GetSystemMetricsForDpi": "Windows 10 1607 (winuser.h)",
        "SystemParametersInfoForDpi": "Windows 10 1607 (winuser.h)",
        "AdjustWindowRectExForDpi": "Windows 10 1607 (winuser.h)",
        "EnableNonClientDpiScaling": "Windows 10 1607 (winuser.h)",
        "GetPointerType": "Windows 8 (winuser.h)",
        "EnableMouseInPointer": "Windows 8 (winuser.h)",
    },
    "ws2_32.dll": {
        "GetAddrInfoExCancel": "Windows 8 (ws2tcpip.h)",
        "GetAddrInfoExOverlappedResult": "Windows 8 (ws2tcpip.h)",
    },
    "winhttp.dll": {
        "WinHttpCreateProxyResolver": "Windows 8 (winhttp.h)",
        "WinHttpGetProxyForUrlEx": "Windows 8 (winhttp.h)",
        "WinHttpWebSocketCompleteUpgrade": "Windows 8 (winhttp.h)",
        "WinHttpWebSocketSend": "Windows 8 (winhttp.h)",
        "WinHttpWebSocketReceive": "Windows 8 (winhttp.h)",
    },
    "ole32.dll": {
        "CoIncrementMTAUsage": "Windows 8 (combaseapi.h)",
        "CoDecrementMTAUsage": "Windows 8 (combaseapi.h)",
    },
}
# Windows 7 is NT 6.1: a higher subsystem version in the header and its loader refuses the exe.
WINDOWS_7_VERSION = (6, 1)


def imports(objdump_text):
    """{dll (lower case): [function names]} from objdump -p's import tables."""
    tables = {}
    current = None
    for line in objdump_text.splitlines():
        dll = re.match(r"\s*DLL Name: (\S+)", line)
        if dll:
            current = tables.setdefault(dll.group(1).lower(), [])
            continue
        if current is None:
            continue
        # "\t<vma>  <hint>  <name>" rows; an ordinal import has no name.
        entry = re.match(r"\s+[0-9a-f]+\s+[0-9a-f]+\s+(\S+)\s*$", line)
        if entry:
            current.append(entry.group(1))
        elif not line.strip() or line.startswith("The ") or line.startswith("PE File"):
            current = None
    return tables


def subsystem_version(objdump_text):
    major = re.search(r"MajorSubsystemVersion\s+(\d+)", objdump_text)
    minor = re.search(r"MinorSubsystemVersion\s+(\d+)", objdump_text)
    return (int(major.group(1)), int(minor.group(1))) if major and minor else None


def problems(objdump_text):
    """Every reason the exe of this objdump -p text would not run on Windows 7 SP1."""
    found = []
    version = subsystem_version(objdump_text)
    if version is None:
        found.append("no subsystem version in the header")
    elif version > WINDOWS_7_VERSION:
        found.append("subsystem version %d.%d is newer than Windows 7 (6.1)" % version)
    tables = imports(objdump_text)
    if not tables:
        found.append("no import table")
    for dll, functions in sorted(tables.items()):
        if dll.startswith(FORBIDDEN_DLL_PREFIXES):
            found.append("imports %s, which Windows 7 does not have" % dll)
        elif dll not in ALLOWED_DLLS:
            found.append("imports %s, which is not one of the allowed system DLLs" % dll)
        newer = NEWER_THAN_WINDOWS_7.get(dll, {})
        for function in functions:
            if function in newer:
                found.append("imports %s!%s, which needs %s" % (dll, function, newer[function]))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("exes", nargs="+")
    args = parser.parse_args()
    failed = False
    for exe in args.exes:
        text = subprocess.run([args.objdump, "-p", exe], capture_output=True, text=True, check=True,
                          env=dict(os.environ, LC_ALL="C")).stdout
        found = problems(text)
        tables = imports(text)
        print("%s: %s" % (exe, ", ".join("%s (%d)" % (d, len(f)) for d, f in sorted(tables.items()))))
        for problem in found:
            print("  %s" % problem)
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
