#!/usr/bin/env bash
# Builds the demo release: two builds of a small but real Зорт product, their component files
# laid out as the release host and the model registry serve them, and one plan per build
# (the first without a previous build, each later one upgrading from the one before).
# ZORT_DEMO_BUILDS=3 adds a third build whose fast model is new, as a release that replaces a
# model would.
#
#   scripts/demo-release.sh <out-dir> <bin-dir> <release-host> <registry-host> [tamper]
#
# <bin-dir> holds zort-release and zort-demo-seal. With "tamper", a file of the second build's
# bundle is changed after the bundle was sealed, as an attacker between build and release
# would; the plan still describes the archive exactly, so only the signature check can tell.
set -euo pipefail
out=$1 bin=$2 release_host=$3 registry_host=$4 tamper=${5:-}
mkdir -p "$out/www/testing/releases/blobs"

# One build's product tree: the application bundle (nested folders, an executable, a framework
# with its Versions/Current link), the engine, and the identity file that tells builds apart.
make_tree() {
  local n=$1 dir=$2
  local app="$dir/shell/Зорт.app/Contents"
  mkdir -p "$app/MacOS" "$app/Resources/ru.lproj" "$app/Frameworks/ZortKit.framework/Versions/A/Resources"
  printf '#!/bin/sh\necho "Зорт, сборка %s"\n' "$n" > "$app/MacOS/Zort"
  chmod 0755 "$app/MacOS/Zort"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleVersion</key><string>%s</string></dict></plist>\n' "$n" > "$app/Info.plist"
  printf '"welcome" = "Добро пожаловать в Зорт";\n' > "$app/Resources/ru.lproj/Localizable.strings"
  head -c 200000 /dev/urandom > "$app/Frameworks/ZortKit.framework/Versions/A/ZortKit"
  printf 'ZortKit %s\n' "$n" > "$app/Frameworks/ZortKit.framework/Versions/A/Resources/version.txt"
  ln -s A "$app/Frameworks/ZortKit.framework/Versions/Current"
  ln -s Versions/Current/ZortKit "$app/Frameworks/ZortKit.framework/ZortKit"
  "$bin/zort-demo-seal" "$dir/shell/Зорт.app"
  if [ "$tamper" = tamper ] && [ "$n" = 2 ]; then
    printf '<!-- changed after sealing -->\n' >> "$app/Info.plist"
  fi
  mkdir -p "$dir/shell/System/licensing"
  printf '{"product":"Зорт","build":%s,"edition":%s}\n' "$n" "$((7 + n))" > "$dir/shell/System/licensing/integrity.json"

  mkdir -p "$dir/engine/System/engine/bin" "$dir/engine/System/engine/lib"
  printf '#!/bin/sh\necho "local engine %s"\n' "$n" > "$dir/engine/System/engine/bin/kesta"
  chmod 0755 "$dir/engine/System/engine/bin/kesta"
  head -c 1500000 /dev/urandom > "$dir/engine/System/engine/lib/libkesta.so"

  (cd "$dir/shell" && zip -q -r -y -X "$dir/shell.zip" Зорт.app System)
  (cd "$dir/engine" && zip -q -r -y -X "$dir/engine.zip" System)
}

# The models do not change between the two builds, as in a real release: an upgrade finds them
# in the cache and downloads only the new application and engine.
mkdir -p "$out/models"
head -c $((3 * 1048576 + 12345)) /dev/urandom > "$out/models/fast.gguf"
head -c $((5 * 1048576 + 321)) /dev/urandom > "$out/models/embed.gguf"

if [ "${ZORT_DEMO_BUILDS:-2}" -ge 3 ]; then
  head -c $((3 * 1048576 + 999)) /dev/urandom > "$out/models/fast-3.gguf"
fi

plan() {
  local n=$1 previous=() fast="$out/models/fast.gguf"
  [ "$n" -gt 1 ] && previous=(--previous-identity "$out/build-$((n - 1))/shell/System/licensing/integrity.json")
  [ "$n" = 3 ] && fast="$out/models/fast-3.gguf"
  "$bin/zort-release" --out "$out/plan-$n.json" --sequence "$((7 + n))" --recommended-free 67108864 \
    --release-host "$release_host" --registry-host "$registry_host" \
    --build-identity "$out/build-$n/shell/System/licensing/integrity.json" "${previous[@]}" \
    --kind shell --name shell --file "$out/build-$n/shell.zip" \
      --url "https://$release_host/testing/releases/blobs/{sha256}.zip" \
    --kind engine --name engine --file "$out/build-$n/engine.zip" \
      --url "https://$release_host/testing/releases/blobs/{sha256}.zip" \
    --kind model --name "Qwen3.5-4B Q4_K_M" --file "$fast" \
      --url "https://$registry_host/v2/library/qwen3.5/blobs/sha256:{sha256}" \
      --path "System/kesta-models/blobs/sha256-{sha256}" \
    --kind model --name "nomic-embed-text v1.5" --file "$out/models/embed.gguf" \
      --url "https://$registry_host/v2/library/nomic-embed-text/blobs/sha256:{sha256}" \
      --path "System/kesta-models/blobs/sha256-{sha256}"
}

# Publishes every component of a plan under the path its URL names.
publish() {
  python3 - "$1" "$out/www" "$out" <<'PY'
import json, os, shutil, sys, urllib.parse
plan, www, root = sys.argv[1:4]
files = {}
for dirpath, _, names in os.walk(root):
    if dirpath.startswith(www): continue
    for n in names:
        if n.endswith((".zip", ".gguf")): files.setdefault(os.path.join(dirpath, n), None)
import hashlib
def sha(p):
    h = hashlib.sha256()
    with open(p, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""): h.update(chunk)
    return h.hexdigest()
by_digest = {sha(p): p for p in files}
for a in json.load(open(plan))["Assets"]:
    path = urllib.parse.unquote(urllib.parse.urlsplit(a["URL"]).path)
    dest = os.path.join(www, path.lstrip("/"))
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if not os.path.exists(dest): shutil.copyfile(by_digest[a["SHA256"]], dest)
PY
}

for n in $(seq 1 "${ZORT_DEMO_BUILDS:-2}"); do
  make_tree "$n" "$out/build-$n"
  plan "$n"
  publish "$out/plan-$n.json"
done
echo "demo release written to $out"
