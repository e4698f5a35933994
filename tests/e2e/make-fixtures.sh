#!/usr/bin/env bash
# The release the whole-run tests install: the demo release under the test host names with a
# third build that replaces a model, plus a
# plan whose application archive carries an entry that climbs out of the staging folder.
#   make-fixtures.sh <out-dir> <bin-dir> <source-dir>
set -euo pipefail
out=$1 bin=$2 src=$3
rm -rf "$out"
ZORT_DEMO_BUILDS=3 "$src/scripts/demo-release.sh" "$out" "$bin" release.zort.test registry.zort.test > /dev/null

# The first build under texts that must reach the user byte for byte: Cyrillic, both kinds of
# quotes, backslashes, a tab, characters beyond the basic plane, printf and comment marks, in
# names and in a model's path. The files are those of the first build, already published.
models=System/kesta-models
"$bin/zort-release" --out "$out/plan-text.json" --sequence 8 --recommended-free 67108864 \
  --release-host release.zort.test --registry-host registry.zort.test \
  --build-identity "$out/build-1/shell/System/licensing/integrity.json" \
  --kind shell --name $'Зорт "оболочка" \\ C:\\Программы' --file "$out/build-1/shell.zip" \
    --url "https://release.zort.test/testing/releases/blobs/{sha256}.zip" \
  --kind engine --name $'движок \'кеста\' \\"' --file "$out/build-1/engine.zip" \
    --url "https://release.zort.test/testing/releases/blobs/{sha256}.zip" \
  --kind model --name $'Qwen3.5-4B «Быстрая» "кавычки" \\ косая \\\\ двойная\tтаб ✓ 🚀 ?\?= %s %d */ {}' \
    --file "$out/models/fast.gguf" --url "https://registry.zort.test/v2/library/qwen3.5/blobs/sha256:{sha256}" \
    --path "$models/модели «быстрые» \"q\" 'и'/sha256-{sha256}" \
  --kind model --name $'nomic-embed-text «Поиск по-русски» \\n' --file "$out/models/embed.gguf" \
    --url "https://registry.zort.test/v2/library/nomic-embed-text/blobs/sha256:{sha256}" \
    --path "$models/blobs/sha256-{sha256}"

# The first build's application archive with one hostile entry added at its end.
python3 - "$out/build-1/shell.zip" "$out/hostile-shell.zip" <<'PY'
import shutil, sys, zipfile
src, dst = sys.argv[1:3]
shutil.copyfile(src, dst)
with zipfile.ZipFile(dst, "a") as z:
    z.writestr("../escaped.txt", "outside the staging folder")
PY
# The second build's plan naming itself as the build it upgrades from.
python3 - "$out/plan-2.json" "$out/plan-samebuild.json" <<'PY'
import json, sys
plan = json.load(open(sys.argv[1]))
plan["PreviousBuild"] = plan["Build"]
json.dump(plan, open(sys.argv[2], "w"), indent=2)
PY

"$bin/zort-release" --out "$out/plan-hostile.json" --sequence 8 --release-host release.zort.test \
  --build-identity "$out/build-1/shell/System/licensing/integrity.json" \
  --kind shell --name shell --file "$out/hostile-shell.zip" \
    --url "https://release.zort.test/testing/releases/blobs/{sha256}.zip"
python3 - "$out/plan-hostile.json" "$out/hostile-shell.zip" "$out/www" <<'PY'
import json, os, shutil, sys
plan, f, www = sys.argv[1:4]
a = json.load(open(plan))["Assets"][0]
dest = os.path.join(www, "testing/releases/blobs", a["SHA256"] + ".zip")
shutil.copyfile(f, dest)
PY
