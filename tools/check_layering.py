#!/usr/bin/env python3
"""Checks the includes of src/ against the module layers of docs/layout.md and the OS-folder rules.

Usage: check_layering.py [ROOT]   (ROOT defaults to the repository holding this script)
Exit 0 with a one-line summary when every include keeps the rules, else 1 with one line per fault.
"""
import re
import sys
from pathlib import Path

# Folders whose code may talk to an operating system, and the system each belongs to. The
# Windows spooler chain counts as win32, CUPS as linux, so that either may use its system's
# platform folder and never the other's.
SYSTEM_FOLDERS = {"linux": "linux", "cups": "linux", "win32": "win32", "windows": "win32"}

# Headers that tie a file to one operating system: what src/ includes today, and their near
# kin. <csignal> and <emmintrin.h> (a CPU's, not a system's) stay portable; <signal.h> counts,
# for the POSIX calls (kill, sigaction) it is included for.
OS_HEADERS = {
    "windows.h", "winspool.h", "winsock2.h", "ws2tcpip.h", "mswsock.h", "winhttp.h",
    "shellapi.h", "shlobj.h", "knownfolders.h", "tlhelp32.h", "psapi.h", "userenv.h", "sddl.h",
    "wtsapi32.h", "io.h", "malloc.h", "fcntl.h", "unistd.h", "dlfcn.h", "poll.h", "pwd.h",
    "spawn.h", "signal.h", "dirent.h", "termios.h", "pthread.h",
}
OS_HEADER_PREFIXES = ("sys/", "netinet/", "arpa/", "systemd/", "cups/", "curl/")

# Preprocessor tests of the target system; a portable file has no business asking.
OS_MACRO = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b.*\b("
                      r"_WIN32|_WIN64|__linux__|__linux|__unix__|__MINGW32__|__MINGW64__|"
                      r"__CYGWIN__|__APPLE__)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LAYERS_BLOCK = re.compile(r"^```layers\n(.*?)^```", re.S | re.M)


def read_layers(layout_md):
    """The module -> layer number map (0 at the bottom) from the one `layers` block."""
    found = LAYERS_BLOCK.search(layout_md.read_text(encoding="utf-8"))
    if not found:
        sys.exit(f"{layout_md}: no ```layers block")
    rows = [line.replace(",", " ").split() for line in found.group(1).splitlines()]
    rows = [row for row in rows if row]
    return {module: len(rows) - 1 - i for i, row in enumerate(rows) for module in row}


def system_of(parts):
    """The system whose folder holds a path (given as parts below src/), or None if portable."""
    return next((SYSTEM_FOLDERS[p] for p in parts[1:-1] if p in SYSTEM_FOLDERS), None)


def is_os_header(name):
    name = name.lower().replace("\\", "/")
    return name in OS_HEADERS or name.startswith(OS_HEADER_PREFIXES)


def check_include(parts, quoted, target, layers, is_test):
    """The faults of one include line of the file at parts (below src/); empty when it is fine."""
    module, system = parts[0], system_of(parts)
    if is_os_header(target) and system is None:
        return [f"os-header: <{target}> outside a system folder ({', '.join(SYSTEM_FOLDERS)})"]
    target_parts = target.split("/")
    other = target_parts[0]
    if not quoted or other not in layers or len(target_parts) < 2:
        return []
    faults = []
    if other != module and not is_test and layers[other] >= layers[module]:
        where = "the same layer as" if layers[other] == layers[module] else "a layer above"
        faults.append(f"layer: {module} includes {other}, {where} it")
    target_system = system_of(target_parts)
    if target_system is not None:
        if system is not None and target_system != system:
            faults.append(f"system-folder: {'/'.join(parts[:-1])} ({system}) includes "
                          f"{'/'.join(target_parts[:-1])} ({target_system})")
        elif system is None and other != module and not is_test:
            faults.append(f"system-folder: portable code includes {other}'s system folder")
    return faults


def check_file(path, parts, layers):
    is_test = path.name.endswith("_test.cpp")
    system = system_of(parts)
    faults = []
    if parts[0] not in layers:
        faults.append((0, f"layer: module {parts[0]} is not in the order of docs/layout.md"))
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        found = INCLUDE.match(line)
        if found:
            for fault in check_include(parts, found.group(1) == '"', found.group(2), layers, is_test):
                faults.append((number, fault))
        elif system is None and OS_MACRO.match(line):
            faults.append((number, "os-macro: a test of the target system outside a system folder"))
    return faults


def sources(src):
    return sorted(p for p in src.rglob("*")
                  if p.is_file() and (p.suffix in (".h", ".cpp") or p.name.endswith(".h.in")))


def find_violations(root):
    """Every fault under root/src as "src/path:line: rule: text", and how many files were read."""
    root = Path(root)
    layers = read_layers(root / "docs" / "layout.md")
    files = sources(root / "src")
    faults = []
    for path in files:
        parts = path.relative_to(root / "src").parts
        if len(parts) < 2:
            faults.append(f"src/{parts[0]}:0: layer: a file outside every module")
            continue
        for number, fault in check_file(path, parts, layers):
            faults.append(f"src/{'/'.join(parts)}:{number}: {fault}")
    return faults, len(files)


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    faults, files = find_violations(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layering: {len(faults)} fault(s) in {files} files (rules: docs/layout.md)")
        return 1
    print(f"layering: {files} files keep the layers and the system folders")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
