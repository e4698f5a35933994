#!/usr/bin/env python3
"""Compiles every translation unit of engine/, tools/ and window/ as a macOS object.

The product ships on macOS, and no Mac is at hand here, so the files only a Mac builds
(`*_mac.cpp`) would otherwise never meet a compiler before a user's machine. Zig's clang targets
arm64 and x86_64 macOS with Apple's C library headers; the libraries' headers are Debian's
(their macOS builds declare the same interfaces). Linking is out of reach: there are no macOS
builds of libcurl, OpenSSL, libzip or Qt here.

Sources are chosen as the CMake build chooses them on a Mac: every .cpp of those folders, the
`_mac` files in and the `_linux` files out, plus a generated settings file. With --against BUILD,
the list is also checked against what that (Linux) CMake tree compiles, with `_linux` read as
`_mac`, so that a source CMake adds or drops cannot slip past this check.

Warnings are errors. Exits 1 naming each file that failed, with the compiler's words.
Usage: scripts/check-macos.py [--against BUILD] [--jobs N] [FILE...]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZIG_VERSION = "0.11.0"
# The oldest macOS the window bundle declares (LSMinimumSystemVersion): a call newer than it fails here too.
TARGETS = {"aarch64-macos.13.0": 0x0100000C, "x86_64-macos.13.0": 0x01000007}  # Mach-O cputype
FOLDERS = ["engine", "tools", "window"]
SHIM = os.path.join(ROOT, "scripts", "macos-shim")
QT = "/usr/include/x86_64-linux-gnu/qt6"


def zig_path():
    """The pinned compiler that scripts/install-deps.sh puts in the user's cache."""
    if os.environ.get("ZORT_ZIG"):
        return os.environ["ZORT_ZIG"]
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(cache, "zort", f"zig-{ZIG_VERSION}", "node_modules", "@ryoppippi",
                        "zig-linux-x64", "zig")


def mac_sources():
    found = []
    for folder in FOLDERS:
        for base, dirs, files in os.walk(os.path.join(ROOT, folder)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".cpp") and not name.endswith("_linux.cpp"):
                    found.append(os.path.relpath(os.path.join(base, name), ROOT))
    return found


def cmake_sources(build):
    """What the Linux tree compiles from the same folders, `_linux` read as `_mac`."""
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    chosen = set()
    for c in commands:
        path = os.path.relpath(os.path.realpath(os.path.join(c["directory"], c["file"])), ROOT)
        if path.split(os.sep)[0] in FOLDERS:
            chosen.add(path[: -len("_linux.cpp")] + "_mac.cpp" if path.endswith("_linux.cpp") else path)
    return chosen


def library_headers(stage):
    """A folder holding only the libraries' headers: /usr/include itself would put glibc's
    headers ahead of Apple's."""
    links = {
        "curl": "/usr/include/x86_64-linux-gnu/curl",
        "nlohmann": "/usr/include/nlohmann",
        "zip.h": "/usr/include/zip.h",
        "zipconf.h": "/usr/include/zipconf.h",
        "proxy.h": "/usr/include/proxy.h",
    }
    for name, target in links.items():
        if os.path.exists(target):
            os.symlink(target, os.path.join(stage, name))
    # OpenSSL's headers are split between the common folder and the architecture's one.
    openssl = os.path.join(stage, "openssl")
    os.mkdir(openssl)
    for folder in ("/usr/include/openssl", "/usr/include/x86_64-linux-gnu/openssl"):
        for name in os.listdir(folder):
            if not os.path.exists(os.path.join(openssl, name)):
                os.symlink(os.path.join(folder, name), os.path.join(openssl, name))


def settings_source(stage):
    out = os.path.join(stage, "settings_check.cpp")
    subprocess.run(["cmake", f"-DPLAN={ROOT}/release/plan.json", f"-DOUT={out}",
                    "-DRELEASE_HOST=releases.zort.invalid", "-DREGISTRY_HOST=registry.zort.invalid",
                    "-DSTORAGE_SUFFIX=.storage.zort.invalid", "-DSUPPORT_EMAIL=support@zort.invalid",
                    "-DCODESIGN_TOOL=/usr/bin/codesign", "-P", f"{ROOT}/cmake/embed_settings.cmake"],
                   check=True)
    return out


def flags(stage, source):
    f = ["-std=c++20", "-Wall", "-Wextra", "-Werror",
         "-isystem", SHIM, "-isystem", stage,
         "-I", os.path.join(ROOT, "engine")]
    top = source.split(os.sep)[0]
    if top == "window":
        f += ["-I", os.path.join(ROOT, "window"), "-isystem", QT]
        for module in ("QtCore", "QtGui", "QtWidgets"):
            f += ["-isystem", os.path.join(QT, module)]
    return f


def is_macho(path, cputype):
    with open(path, "rb") as f:
        head = f.read(8)
    magic, cpu = struct.unpack("<II", head) if len(head) == 8 else (0, 0)
    return magic == 0xFEEDFACF and cpu == cputype


def compile_one(zig, stage, source, target, out):
    path = source if os.path.isabs(source) else os.path.join(ROOT, source)
    cmd = [zig, "c++", "-target", target, *flags(stage, source), "-c", path, "-o", out]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        return run.stderr.strip() or f"exit status {run.returncode}"
    if not is_macho(out, TARGETS[target]):
        return f"{out} is not a Mach-O object for {target}"
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--against", help="a configured CMake build tree whose sources must match")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("files", nargs="*", help="only these sources (default: all)")
    args = ap.parse_args()

    zig = zig_path()
    if not os.access(zig, os.X_OK):
        sys.exit(f"check-macos: no compiler at {zig}; run scripts/install-deps.sh")

    sources = args.files or mac_sources()
    if args.against and not args.files:
        expected, chosen = cmake_sources(args.against), set(sources)
        if expected != chosen:
            for s in sorted(expected - chosen):
                print(f"check-macos: CMake compiles {s}, this check does not")
            for s in sorted(chosen - expected):
                print(f"check-macos: this check compiles {s}, CMake does not")
            sys.exit(1)

    stage = tempfile.mkdtemp(prefix="zort-macos-")
    try:
        library_headers(stage)
        if not args.files:
            sources.append(settings_source(stage))
        work = [(s, t) for s in sources for t in TARGETS]
        failures = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futures = {pool.submit(compile_one, zig, stage, s, t,
                                   os.path.join(stage, f"{i}.o")): (s, t)
                       for i, (s, t) in enumerate(work)}
            for fut in concurrent.futures.as_completed(futures):
                error = fut.result()
                if error:
                    failures.append((futures[fut], error))
        for (source, target), error in sorted(failures):
            print(f"=== {os.path.relpath(source, ROOT)} for {target}\n{error}\n")
        if failures:
            names = sorted({os.path.relpath(s, ROOT) for (s, _), _ in failures})
            print(f"check-macos: {len(names)} of {len(sources)} files do not compile for macOS: "
                  + ", ".join(names))
            return 1
        print(f"check-macos: {len(sources)} files compiled for {' and '.join(TARGETS)}")
        return 0
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
