#!/usr/bin/env bash
# Checks the Windows .zip under Wine: unpacked, it holds the two programs, the read-me
# and the licences, and kestrune-cli.exe runs from there with no DLL beside it.
# Called by scripts/test-windows.sh with its Wine and Wine prefix: check-zip.sh WINE
set -euo pipefail
cd "$(dirname "$0")/.."
WINE=$1
zip=$(ls dist/kestrune-*-win64.zip)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-zip.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$tmp/unpacked"
dir=$(ls -d "$tmp"/unpacked/kestrune-*-win64)
for f in kestrune.exe kestrune-cli.exe README-ja.txt licences/README.txt \
  licences/LICENSE-GPL-3.txt licences/LICENSE-LGPL-3.txt licences/LICENSE-MPL-2.0.txt \
  licences/NOTICE-Qt.txt licences/NOTICE-libxlsxwriter.txt licences/NOTICE-zlib.txt; do
  [ -s "$dir/$f" ] || { echo "zip: $f is missing" >&2; exit 1; }
done
grep -q 'GNU GENERAL PUBLIC LICENSE' "$dir/licences/LICENSE-GPL-3.txt" &&
  grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$dir/licences/LICENSE-LGPL-3.txt" &&
  grep -q 'The Qt Company' "$dir/licences/NOTICE-Qt.txt" &&
  grep -q 'BSD-2-Clause' "$dir/licences/NOTICE-libxlsxwriter.txt" &&
  grep -q 'Jean-loup Gailly' "$dir/licences/NOTICE-zlib.txt" &&
  grep -q 'GPL-3.0-or-later' "$dir/README-ja.txt" ||
  { echo "zip: a licence or notice does not say what it should" >&2; exit 1; }
extra=$(ls "$dir" | grep -viE '^(kestrune\.exe|kestrune-cli\.exe|README-ja\.txt|licences)$' || true)
[ -z "$extra" ] || { echo "zip: unexpected files: $extra" >&2; exit 1; }

run() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 "$WINE" "$@"; }
version=$(run "$dir/kestrune-cli.exe" --version | tr -d '\r')
[[ "$version" == *1.61* ]] || { echo "zip: kestrune-cli.exe --version says '$version'" >&2; exit 1; }

# A list between two folders with Japanese names, one file new and one equal.
from="$tmp/コピー元"
to="$tmp/コピー先"
mkdir -p "$from/フォルダ" "$to/フォルダ"
echo a >"$from/フォルダ/新しい.txt"
echo b >"$from/同じ.txt"
cp -p "$from/同じ.txt" "$to/同じ.txt"
out=$(run "$dir/kestrune-cli.exe" list "Z:${from//\//\\}" "Z:${to//\//\\}" | tr -d '\r')
grep -q '^new=1 newer=0 older=0 equal=1 folders=' <<<"$out" ||
  { echo "zip: unexpected list:" >&2; echo "$out" >&2; exit 1; }
grep -q 'フォルダ\\新しい.txt' <<<"$out" ||
  { echo "zip: the new file is not listed:" >&2; echo "$out" >&2; exit 1; }
echo "zip: $(basename "$zip") ($(stat -c %s "$zip") bytes): kestrune-cli.exe --version and list run from the unpacked folder"
