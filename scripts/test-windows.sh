#!/usr/bin/env bash
# Cross-builds Kestrune for Windows with mingw-w64 into build-win/ (the window, the
# command-line tool and every test program, over Qt and libxlsxwriter from
# scripts/mingw-deps.sh), runs every test program under Wine in a fresh, throw-away Wine
# prefix, then makes the .zip package and runs its programs from the unpacked folder.
# Skipped (exit 0) when KESTRUNE_WINDOWS_TESTS=0.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KESTRUNE_WINDOWS_TESTS:-1}" = 1 ] || { echo "windows: skipped"; exit 0; }
start=$SECONDS

bash scripts/deps.sh
WINE=$(command -v wine64 || command -v wine || true)
for w in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
  [ -n "$WINE" ] && break
  [ -x "$w" ] && WINE=$w
done
[ -n "$WINE" ] || { echo "windows: wine64 not found" >&2; exit 1; }
WINESERVER=$(command -v wineserver || true)
[ -n "$WINESERVER" ] || WINESERVER=$(dirname "$WINE")/wineserver

deps=$(bash scripts/mingw-deps.sh | tail -1)
echo "windows: Qt and libxlsxwriter for mingw-w64 ready at $((SECONDS - start)) s ($deps)"

werror=OFF
[ -n "${CI:-}" ] && werror=ON
BUILD=${KESTRUNE_WINDOWS_BUILD:-build-win}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_APP=ON -DKESTRUNE_WERROR=$werror >/dev/null
jobs=$(nproc)
[ "$jobs" -gt 2 ] || jobs=2
cmake --build "$BUILD" -j"$jobs"
echo "windows: built in $((SECONDS - start)) s"

# The suites as ctest knows them: one test per program, "qt" or "gtest" before each (the
# window's Qt Test programs are the ones that ask for the offscreen platform).
mapfile -t suites < <(ctest --test-dir "$BUILD" --show-only=json-v1 | python3 -c '
import json, sys
seen = set()
for t in json.load(sys.stdin)["tests"]:
    exe = [c for c in t["command"] if c.lower().endswith(".exe")]
    if not exe or exe[0] in seen: continue
    seen.add(exe[0])
    env = [v for p in t.get("properties", []) if p["name"] == "ENVIRONMENT" for v in p["value"]]
    kind = "qt" if any(v.startswith("QT_QPA_PLATFORM=") for v in env) else "gtest"
    print(kind, exe[0])
')
[ ${#suites[@]} -gt 0 ] || { echo "windows: no test programs found" >&2; exit 1; }

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# No display is needed: the prefix is made headless and the tests open no window.
env -u DISPLAY -u WAYLAND_DISPLAY "$WINE" wineboot --init >/dev/null 2>&1 || true
"$WINESERVER" -w
# A spare, empty drive K: for the walk from a drive root (Wine cannot map one from inside).
mkdir "$prefix/drive_k"
ln -s ../drive_k "$prefix/dosdevices/k:"
export KESTRUNE_TEST_DRIVE=K:
# Links to folders, one of them back into its own tree (Wine cannot make links itself):
# tree\a\back -> tree, tree\a\out -> other.
links="$prefix/drive_c/kestrune-links"
mkdir -p "$links/tree/a" "$links/other"
echo x >"$links/tree/a/x.txt"
echo y >"$links/other/y.txt"
ln -s ../../tree "$links/tree/a/back"
ln -s ../../other "$links/tree/a/out"
export KESTRUNE_TEST_LINKS='C:\kestrune-links'
# A zone with daylight saving, so the stamps are checked against a real offset.
export TZ=${KESTRUNE_WINE_TZ:-CET-1CEST,M3.5.0,M10.5.0/3}
echo "windows: Wine prefix ready at $((SECONDS - start)) s"

# The window's tests run on the offscreen platform, each with a settings folder of its own.
export QT_QPA_PLATFORM=offscreen
passed=0
failed=0
for suite in "${suites[@]}"; do
  kind=${suite%% *}
  exe=${suite#* }
  name=$(basename "$exe" .exe)
  log="$BUILD/$name.wine.log"
  rc=0
  if [ "$kind" = qt ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 600 "$WINE" "$exe" >"$log" 2>&1 || rc=$?
    p=$(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\1/p' "$log" | tail -1)
    f=$(sed -n 's/^Totals: \([0-9]*\) passed, \([0-9]*\) failed.*/\2/p' "$log" | tail -1)
  else
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 600 "$WINE" "$exe" --gtest_color=no >"$log" 2>&1 || rc=$?
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*, listed below:.*/\1/p' "$log" | tail -1)
  fi
  # A program that ended without its summary (a crash, a hang) counts as one failure.
  if [ -z "$p" ] || { [ "$rc" -ne 0 ] && [ "${f:-0}" -eq 0 ]; }; then f=$((${f:-0} + 1)); fi
  p=${p:-0}
  f=${f:-0}
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$f" -ne 0 ]; then
    echo "windows: $name failed (exit $rc):"
    grep -E '^\[  FAILED  \]|^FAIL!|Failure|error|Loc:' "$log" | head -40 || tail -40 "$log"
  else
    echo "windows: $name: $p passed"
  fi
done
echo "windows: $passed passed, $failed failed ($((SECONDS - start)) s)"

# The .zip package: made from this build, unpacked, and its programs run from there.
if KESTRUNE_PKG=zip KESTRUNE_PKG_WINDOWS_BUILD="$BUILD" bash scripts/package.sh >"$BUILD/package.log" 2>&1; then
  bash scripts/check-zip.sh "$WINE" || failed=$((failed + 1))
else
  echo "windows: the .zip package could not be made:"
  tail -20 "$BUILD/package.log"
  failed=$((failed + 1))
fi
[ "$failed" -eq 0 ]
