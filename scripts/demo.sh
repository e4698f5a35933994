#!/usr/bin/env bash
# The demo: a release of our own, built and served over HTTPS on loopback exactly as a release
# engineer would stage one, installed by the real engine in a throw-away home:
#   1. a fresh installation of the first build;
#   2. a document written into Workspaces;
#   3. the upgrade to the second build, which carries the document over and proves it;
#   4. --rollback to the first build;
#   5. the upgrade again, which downloads nothing.
# The release server is reached through a CONNECT proxy, so the engine's origin policy is the
# real one: the hosts in the plans are the hosts the engine was built to trust.
#
#   scripts/demo.sh            the console demo
#   scripts/demo.sh --window   the window application installing the second build instead
#                              (on $DISPLAY, or under Xvfb with the button pressed for you)
#   scripts/demo.sh --tamper   the second build's bundle changed after sealing: its installation
#                              must stop at the signature check, with nothing installed
#
# Exits 0 only if every step did what it should. Everything it makes lives in one temporary
# folder, named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=console
case "${1:-}" in
  "") ;;
  --window) mode=window ;;
  --tamper) mode=tamper ;;
  *) echo "usage: scripts/demo.sh [--window]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh
[ "$mode" = window ] && ./scripts/install-deps.sh --window
jobs=$(nproc)
work=$(mktemp -d /tmp/zort-demo.XXXXXX)
release_host=release.zort.test registry_host=registry.zort.test
# The two demo engines are build targets of this configure run only (see ZORT_DEMO_DIR).
# A tree that exists keeps the generator it was made with (the test command's uses CMake's default).
generator=(-G Ninja)
[ -f build/CMakeCache.txt ] && generator=()
cmake -S . -B build "${generator[@]}" -DCMAKE_CXX_COMPILER=g++ -DZORT_DEMO_DIR="$work" \
  -DZORT_DEMO_RELEASE_HOST=$release_host -DZORT_DEMO_REGISTRY_HOST=$registry_host > /dev/null
# zort_driver is the engine library with every layer below it.
targets=(zort_driver zort-release zort-demo-seal zort-demo-verify zort-serve-release)
[ "$mode" = window ] && targets+=(ZortInstaller)
cmake --build build -j "$jobs" --target "${targets[@]}"

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
fail() { printf '\n\033[31mDEMO FAILED: %s\033[0m\n' "$*" >&2; printf 'Everything is in %s\n' "$work" >&2; exit 1; }

say "Building the demo release in $work/release"
./scripts/demo-release.sh "$work/release" build/bin "$release_host" "$registry_host" \
  "$([ "$mode" = tamper ] && echo tamper || true)"

# Each engine embeds its plan: one generated source and one link against the built library.
say "Building the two demo engines (their plans and hosts as build settings)"
cmake --build build -j "$jobs" --target zort_demo_engine_1 zort_demo_engine_2
for n in 1 2; do
  echo "engine $n: $work/engine-$n/Zort-Setup (plan edition $(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["Sequence"])' "$work/release/plan-$n.json"))"
done

say "Serving the release over HTTPS on loopback"
./build/bin/zort-serve-release "$work/release/www" "$work/demo-ca.pem" > "$work/server.out" 2> "$work/requests.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^proxy=' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
proxy=$(sed -n 's/^proxy=//p' "$work/server.out")
[ -n "$proxy" ] || fail "the release server did not start"
echo "release host https://$release_host, model registry https://$registry_host, through the proxy $proxy"

export HOME="$work/home"
unset XDG_CONFIG_HOME no_proxy NO_PROXY http_proxy HTTP_PROXY HTTPS_PROXY
export https_proxy=$proxy SSL_CERT_FILE="$work/demo-ca.pem"
mkdir -p "$HOME/Desktop"
product="$HOME/Desktop/Зорт"
profile="$HOME/.config/MIRN/ZortTester/distribution"
identity() { sha256sum "$1/System/licensing/integrity.json" 2>/dev/null | cut -c1-64; }
plan_value() { python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/release/plan-$1.json" "$2"; }
build1=$(plan_value 1 Build) build2=$(plan_value 2 Build)
requests() { wc -l < "$work/requests.log"; }

# Runs an engine, showing its output as it comes, and keeps it for the checks.
engine() {
  local n=$1; shift
  set +e
  "$work/engine-$n/Zort-Setup" "$@" 2>&1 | tee "$work/last.out"
  local status=${PIPESTATUS[0]}
  set -e
  echo "(exit status $status)"
  return "$status"
}

if [ "$mode" = window ]; then
  say "The window application installing the second build"
  app="$work/ZortInstaller.app"
  mkdir -m 0700 -p "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"  # Qt's runtime files stay in the demo's folder too
  cp -a build/ZortInstaller.app "$app"
  cp "$work/engine-2/Zort-Setup" "$app/Contents/Resources/Zort-Setup"
  cp "$work/release/plan-2.json" "$app/Contents/Resources/install-plan.json"
  if [ -n "${DISPLAY:-}" ]; then
    echo "Press «Установить» in the window; close it when you have seen enough."
    "$app/Contents/MacOS/ZortInstaller"
  else
    echo "No display: running under Xvfb and pressing «Установить» (Return) for you."
    ./scripts/with-x-server.sh 1024x768x24 bash -c '
      "$1/Contents/MacOS/ZortInstaller" & pid=$!
      for _ in $(seq 100); do xdotool search --name "Установка Зорта" >/dev/null 2>&1 && break; sleep 0.1; done
      # No window manager runs under Xvfb: give the window the keyboard focus directly.
      sleep 1; wid=$(xdotool search --name "Установка Зорта" | head -1)
      xdotool windowfocus --sync "$wid" key Return
      for _ in $(seq 600); do [ -f "$2/System/licensing/integrity.json" ] && ! pgrep -f "$1/Contents/Resources/Zort-Setup" >/dev/null && break; sleep 0.2; done
      sleep 1; import -window root "$3"
      kill $pid; wait $pid 2>/dev/null || true' _ "$app" "$product" "$work/window.png"
    echo "Screenshot of the finished window: $work/window.png"
  fi
  [ "$(identity "$product")" = "$build2" ] || fail "the window did not install the second build"
  say "Done: the window installed the second build into $product"
  echo "Everything the demo made is in $work"
  exit 0
fi

if [ "$mode" = tamper ]; then
  say "Installing the tampered second build"
  if engine 2 --no-reveal; then fail "the tampered build was installed"; fi
  grep -q "macOS code signature verification failed" "$work/last.out" || fail "no signature failure reported"
  [ ! -e "$product" ] || fail "something was placed on the desktop"
  [ -z "$(ls -A "$profile/versions")" ] || fail "the staging folder was left behind"
  say "Done: the tampered bundle was refused by the signature check; nothing was installed"
  echo "Everything the demo made is in $work"
  exit 0
fi

say "Step 1: fresh installation of the first build"
engine 1 --no-reveal || fail "the first installation failed"
[ "$(identity "$product")" = "$build1" ] || fail "the product folder does not hold the first build"
[ "$(plan_value 1 PreviousBuild)" = "" ] || fail "the first plan should have no previous build"

say "Step 2: a document written into Workspaces"
mkdir -p "$product/Workspaces/Отчёт" "$product/System/Inbox"
printf 'Заметки к отчёту: всё, что нельзя потерять.\n' > "$product/Workspaces/Отчёт/заметки.txt"
printf 'скан договора\n' > "$product/System/Inbox/скан.txt"
find "$product/Workspaces" "$product/System/Inbox" -type f -print

say "Step 3: upgrade to the second build"
before=$(requests)
engine 2 --no-reveal || fail "the upgrade failed"
grep -q "Перенос и проверка ваших рабочих пространств и библиотеки…" "$work/last.out" || fail "no migration line"
[ "$(identity "$product")" = "$build2" ] || fail "the product folder does not hold the second build"
backup="$profile/versions/desktop-backup-$build1"
[ "$(identity "$backup")" = "$build1" ] || fail "the first build was not kept at $backup"
cmp "$product/Workspaces/Отчёт/заметки.txt" "$backup/Workspaces/Отчёт/заметки.txt" || fail "the document changed"
cmp "$product/System/Inbox/скан.txt" "$backup/System/Inbox/скан.txt" || fail "the inbox changed"
[ "$(stat -c %i "$product/Workspaces/Отчёт/заметки.txt")" != "$(stat -c %i "$backup/Workspaces/Отчёт/заметки.txt")" ] \
  || fail "the document was linked, not copied"
echo "requests for the upgrade: $(( $(requests) - before )) (the models came from the cache)"

say "Step 4: rollback"
engine 2 --rollback || fail "the rollback failed"
grep -q "Предыдущая версия восстановлена" "$work/last.out" || fail "no rollback message"
[ "$(identity "$product")" = "$build1" ] || fail "the product folder does not hold the first build again"
cmp "$product/Workspaces/Отчёт/заметки.txt" <(printf 'Заметки к отчёту: всё, что нельзя потерять.\n') \
  || fail "the document did not come back"
rejected=$(ls -d "$profile"/versions/rejected-"$build2"-* | head -1)
[ "$(identity "$rejected")" = "$build2" ] || fail "the second build was not set aside"

say "Step 5: the upgrade again, from the cache"
before=$(requests)
engine 2 --no-reveal || fail "the second upgrade failed"
[ "$(requests)" = "$before" ] || fail "the second upgrade downloaded something"
[ "$(grep -c "Уже на компьютере. Проверка пройдена." "$work/last.out")" = 4 ] || fail "not every component came from the cache"
[ "$(identity "$product")" = "$build2" ] || fail "the product folder does not hold the second build"
cmp "$product/Workspaces/Отчёт/заметки.txt" "$rejected/Workspaces/Отчёт/заметки.txt" || fail "the document changed"
echo "requests for the second upgrade: 0"

cleanup
server_pid=
say "Summary"
cat <<SUMMARY
Product folder     $product
                   holds build $(identity "$product") (the second)
                   Workspaces/Отчёт/заметки.txt carried over twice, proven each time
Previous build     $backup
                   holds build $(identity "$backup") (the first), kept for --rollback
Set aside          $rejected
                   the second build as it was before the rollback
Download cache     $profile/cache: $(ls "$profile/cache" | wc -l) verified components, $(du -sh "$profile/cache" | cut -f1)
Requests served    $(requests) in all (log: $work/requests.log)

Demo passed. Everything it made is in $work
SUMMARY
