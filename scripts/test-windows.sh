#!/usr/bin/env bash
# Cross-builds Kestrune for Windows with mingw-w64 into build-win/ (the window, the
# command-line tool and every test program, over Qt and libxlsxwriter from
# scripts/mingw-deps.sh), runs every test program under Wine in a fresh, throw-away Wine
# prefix through ctest (the window's Qt tests on the offscreen platform), reads the .xlsx they exported
# back with openpyxl, starts the real kestrune.exe on Xvfb (scripts/wine-window.sh), then
# makes the .zip package and runs its programs from the unpacked folder.
# Skipped (exit 0) when KESTRUNE_WINDOWS_TESTS=0.
set -euo pipefail
trap 'echo "windows: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
[ "${KESTRUNE_WINDOWS_TESTS:-1}" = 1 ] || { echo "windows: skipped"; exit 0; }
start=$SECONDS

bash scripts/deps.sh
WINE=$(bash scripts/wine-run.sh --which) || exit 1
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

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
xlsx_out=""
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
  [ -z "$xlsx_out" ] || rm -f "$xlsx_out"
}
trap cleanup EXIT
# No display is needed: the prefix is made headless and the tests open no window.
env -u DISPLAY -u WAYLAND_DISPLAY "$WINE" wineboot --init >"$prefix.boot.log" 2>&1 || true
"$WINESERVER" -w
if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/drive_c/windows/system32" ]; then
  echo "windows: the Wine prefix $prefix did not boot; wineboot said:" >&2
  tail -20 "$prefix.boot.log" >&2
  exit 1
fi
rm -f "$prefix.boot.log"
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
# The Japanese font under the names a Japanese Windows has, from Debian's IPA Gothic: the
# window asks for "ＭＳ ゴシック" first, Qt's fallback for Japanese text looks for
# "MS UI Gothic".
mkdir -p "$prefix/drive_c/windows/Fonts"
cp /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "$prefix/drive_c/windows/Fonts/"
# A value into the prefix's registry; once more after the wineserver has settled, as a
# freshly booted prefix has refused the first write.
reg_add() {
  "$WINE" reg add "$@" /f >/dev/null 2>&1 || { "$WINESERVER" -w; "$WINE" reg add "$@" /f >/dev/null 2>&1; }
}
for name in "ＭＳ ゴシック" "MS Gothic" "MS UI Gothic" "ＭＳ Ｐゴシック" "MS PGothic"; do
  reg_add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /d "IPAGothic"
done
# Wine hands no QT_* variable of ours to a Windows program, so the window's tests get
# theirs from the user's environment in the registry: the offscreen platform, its fonts
# read from the Windows font folder, and Qt's messages and Qt Test's log on stderr
# (without a console Qt sends them to the debugger instead).
qt_env() {
  reg_add 'HKCU\Environment' /v "$1" /d "$2"
}
qt_env QT_QPA_PLATFORM offscreen
qt_env QT_QPA_FONTDIR 'C:\windows\Fonts'
qt_env QT_FORCE_STDERR_LOGGING 1
"$WINESERVER" -w
# The export test writes down its .xlsx and the grid it came from, read back below.
xlsx_out=$(mktemp "${TMPDIR:-/tmp}/kestrune-xlsx.XXXXXX")
export KESTRUNE_TEST_XLSX_OUT
KESTRUNE_TEST_XLSX_OUT=$("$WINE" winepath -w "$xlsx_out" 2>/dev/null | tr -d '\r')
echo "windows: Wine prefix ready at $((SECONDS - start)) s"
# ctest runs every case under Wine (the toolchain names it as the emulator), listing
# each GoogleTest program's cases as it starts.
failed=0
env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$BUILD" --output-on-failure -j"$jobs" \
  --timeout 600 || failed=1
echo "windows: ctest done ($((SECONDS - start)) s)"

# The .xlsx the window exported under Wine, read on this side with openpyxl: one sheet
# holding the grid the window held (its "No." column left out, empty cells empty), with
# the header and the two entries of the test's search.
# Debian's own Python: its python3-openpyxl (scripts/deps.sh) is the reader.
if /usr/bin/python3 - "$xlsx_out" "$WINE" <<'PY'
import json, subprocess, sys
import openpyxl
out, wine = sys.argv[1], sys.argv[2]
try:
    want = json.load(open(out, encoding="utf-8"))
except (OSError, ValueError):
    sys.exit("windows: the export test wrote down no .xlsx")
path = subprocess.run([wine, "winepath", "-u", want["path"]], capture_output=True,
                      text=True, check=True).stdout.strip()
book = openpyxl.load_workbook(path)
assert len(book.worksheets) == 1, book.sheetnames
sheet = book.worksheets[0]
got = [[c if c is not None else "" for c in row]
       for row in sheet.iter_rows(min_row=1, max_row=len(want["rows"]), max_col=3,
                                  values_only=True)]
assert got == want["rows"], (got, want["rows"])
assert sheet.max_column == 3, sheet.max_column
assert got[0] == ["区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", "From File", " To File "], got[0]
assert sorted(r[0] for r in got[1:-1]) == ["○ サブ\\newer.txt", "◎ new.txt"], got
assert sheet["A1"].font.name == "ＭＳ ゴシック", sheet["A1"].font.name
print(f"windows: {want['path']} read back: {len(got)} rows as the window held them")
PY
then :; else failed=$((failed + 1)); fi

# The real kestrune.exe on Xvfb with openbox: searched, captured, ended, and its
# settings found in the registry. Run as the user starts it, on the Windows platform.
"$WINE" reg delete 'HKCU\Environment' /v QT_QPA_PLATFORM /f >/dev/null 2>&1
"$WINE" reg delete 'HKCU\Environment' /v QT_QPA_FONTDIR /f >/dev/null 2>&1
"$WINESERVER" -w
shot=$(mktemp --suffix=.png "${TMPDIR:-/tmp}/kestrune-shot.XXXXXX")
if bash scripts/wine-window.sh "$WINE" "$BUILD/app/kestrune.exe" "$shot"; then
  rm -f "$shot"
else
  echo "windows: the real window failed (screenshot kept in $shot)"
  failed=$((failed + 1))
fi

# The .zip package: made from this build, unpacked, and its programs run from there.
if KESTRUNE_PKG=zip KESTRUNE_PKG_WINDOWS_BUILD="$BUILD" bash scripts/package.sh >"$BUILD/package.log" 2>&1; then
  bash scripts/check-zip.sh "$WINE" || failed=$((failed + 1))
else
  echo "windows: the .zip package could not be made:"
  tail -20 "$BUILD/package.log"
  failed=$((failed + 1))
fi
echo "windows: done, $failed failed ($((SECONDS - start)) s)"
[ "$failed" -eq 0 ] || exit 1
