"""What the benchmark scripts share: their output and the document fixture they migrate."""
import os
import subprocess


def say(text):
    print(text, flush=True)


def warm(path):
    """Reads every file below `path` once, so that each side starts from a warm page cache."""
    subprocess.run(f"find '{path}' -type f -exec cat {{}} + > /dev/null", shell=True, check=True)


DOCUMENTS = 10000
DOCUMENT_BYTES = (1 << 30) // DOCUMENTS


def make_documents(previous):
    """10,000 documents of 1 GiB in all under `previous`/Workspaces, in 100 folders, and the
    identity file of the build they belong to; returns that build (the identity's SHA-256)."""
    for d in range(100):
        folder = os.path.join(previous, "Workspaces", f"w{d:02}")
        os.makedirs(folder)
        for f in range(DOCUMENTS // 100):
            with open(os.path.join(folder, f"doc{f:03}.bin"), "wb") as out:
                out.write(os.urandom(DOCUMENT_BYTES))
    os.makedirs(os.path.join(previous, "System", "licensing"))
    identity = os.path.join(previous, "System", "licensing", "integrity.json")
    with open(identity, "w") as out:
        out.write('{"build":"benchmark"}')
    return subprocess.run(["openssl", "dgst", "-sha256", "-r", identity], check=True,
                          capture_output=True, text=True).stdout.split()[0]
