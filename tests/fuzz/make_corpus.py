#!/usr/bin/env python3
"""Writes the seed corpus of the extraction fuzzer: small archives, most of them hostile.

Run once from anywhere; the archives land in corpus/unpack/ beside this script and are committed.
"""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "unpack")
UNIX, DOS, NTFS, VFAT, MAC, AMIGA = 3, 0, 11, 14, 19, 1


def entry(name, data=b"", mode=0o100644, system=UNIX, attrs=None, stored=False):
    return (name, data, mode, system, attrs, stored)


def link(name, target):
    return entry(name, target if isinstance(target, bytes) else target.encode(), 0o120777, stored=True)


def directory(name, mode=0o40755):
    return entry(name, b"", mode, stored=True)


def build(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode, system, attrs, stored in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = system
            info.external_attr = attrs if attrs is not None else (mode << 16)
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            import warnings
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # repeated names are the point of some seeds
                z.writestr(info, data)
    return buf.getvalue()


def patch_first_crc(archive):
    b = bytearray(archive)
    for sig, off in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
        at = b.find(sig)
        b[at + off] ^= 1
    return bytes(b)


SEEDS = {
    "framework": [directory("Fw.framework/"), directory("Fw.framework/Versions/A/"),
                  entry("Fw.framework/Versions/A/Fw", b"\x7fELF" * 20, 0o100755),
                  link("Fw.framework/Versions/Current", "A"), link("Fw.framework/Fw", "Versions/Current/Fw")],
    "traversal": [entry("ok", b"x"), entry("../evil", b"x"), entry("a/../../evil", b"x")],
    "absolute": [entry("/tmp/evil", b"x"), entry("//evil", b"x")],
    "backslash-drive": [entry("..\\evil", b"x", system=DOS, attrs=0x20), entry("C:\\evil", b"x", system=NTFS, attrs=0x20),
                        entry("D:evil", b"x")],
    "dots": [directory("./"), directory("a/.."), entry(".", b"x"), directory("a/../")],
    "link-leaves": [link("top", ".."), link("dot", "."), entry("a/f", b"x"), link("a/l", "../../x"),
                    link("a/ok", "../a/f")],
    "link-absolute": [link("abs", "/etc/passwd")],
    "link-then-file": [link("lib", "real"), entry("lib/x", b"content")],
    "link-through": [link("up", ".."), entry("up/evil", b"x"), directory("up/dir/")],
    "link-nul": [entry("p/q/f", b"x"), link("p/q/l", b"../../..\0/x")],
    "link-long": [link("long", "y" * 4097)],
    "link-chain": [link("a", "b"), link("b", "c/.."), link("c", "d"), entry("d/f", b"x")],
    "duplicate": [entry("x/f", b"first"), entry("x/f", b"second")],
    "file-then-dir": [entry("a", b"file"), entry("a/b", b"below"), directory("a/")],
    "setid": [entry("suid", b"x", 0o104755), entry("sgid", b"x", 0o102755), directory("sticky/", 0o41777)],
    "hosts": [entry("dos", b"x", system=DOS, attrs=0x21), entry("dosdir", system=DOS, attrs=0x10),
              entry("vfat", b"x", system=VFAT, attrs=0x20), entry("mac", b"x", 0o100600, system=MAC),
              entry("amiga", b"x", system=AMIGA, attrs=0xffffffff), entry("fifo", b"x", 0o10644)],
    "deep": [entry("/".join(["d"] * 60) + "/f", b"deep")],
    "bad-crc": None,
    "truncated": None,
    "zip64": None,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, entries in SEEDS.items():
        if entries is None:
            continue
        with open(os.path.join(OUT, name + ".zip"), "wb") as f:
            f.write(build(entries))
    with open(os.path.join(OUT, "bad-crc.zip"), "wb") as f:
        f.write(patch_first_crc(build([entry("f", b"z" * 3000)])))
    whole = build([entry("a", b"a" * 2000), entry("b", b"b" * 2000)])
    with open(os.path.join(OUT, "truncated.zip"), "wb") as f:
        f.write(whole[: len(whole) - 40])
    with open(os.path.join(OUT, "empty.zip"), "wb") as f:
        f.write(b"PK\x05\x06" + b"\0" * 18)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        with z.open(zipfile.ZipInfo("big/f", date_time=(2024, 1, 1, 0, 0, 0)), "w", force_zip64=True) as w:
            w.write(b"64" * 100)
    with open(os.path.join(OUT, "zip64.zip"), "wb") as f:
        f.write(buf.getvalue())


if __name__ == "__main__":
    main()
