#!/usr/bin/env bash
# Starts the real kestrune.exe under Wine on Xvfb with the openbox window manager, with
# two folders stored in the registry as an earlier session would have left them, clicks
# Search, takes a screenshot, clicks End, and checks that End stored the settings.
#   wine-window.sh WINE KESTRUNE_EXE SCREENSHOT_PNG
# Run inside the Wine prefix of scripts/test-windows.sh (WINEPREFIX set).
set -euo pipefail
WINE=$1
exe=$2
shot=$3
WINESERVER=$(command -v wineserver || echo "$(dirname "$WINE")/wineserver")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-winewin.XXXXXX")
data=""
xvfb_pid=""
wm_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp" "$data"
}
trap cleanup EXIT
trap 'echo "wine-window: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

# A display of our own.
for n in $(seq 90 130); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

# The Japanese fixed-pitch font under the names a Japanese Windows has, from Debian's
# IPA Gothic; the window asks for "ＭＳ ゴシック" first, Qt's fallback for Japanese text
# looks for "MS UI Gothic".
fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf "$fonts/"
for name in "ＭＳ ゴシック" "MS Gothic" "MS UI Gothic" "ＭＳ Ｐゴシック" "MS PGothic"; do
  "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$name" /d "IPAGothic" /f >/dev/null 2>&1
done

# Two folders on drive C:, as the last session stored them: three new files, one newer,
# one equal.
data="$WINEPREFIX/drive_c/データ"
src="$data/コピー元"
dst="$data/コピー先"
mkdir -p "$src/写真/2026" "$src/書類" "$dst/書類"
echo a >"$src/写真/2026/海.jpg"
echo b >"$src/写真/2026/山.jpg"
echo c >"$src/書類/予定表.xlsx"
echo old >"$dst/書類/予定表.xlsx"
touch -d '2026-01-01 10:00' "$dst/書類/予定表.xlsx"
echo d >"$src/メモ.txt"
echo same >"$src/同じ.txt"
cp -p "$src/同じ.txt" "$dst/同じ.txt"
key='HKCU\Software\Kestrune\Kestrune'
"$WINE" reg add "$key" /v CopyFrom /t REG_SZ /d 'C:\データ\コピー元' /f >/dev/null 2>&1
"$WINE" reg add "$key" /v CopyTo /t REG_SZ /d 'C:\データ\コピー先' /f >/dev/null 2>&1
"$WINE" reg add "$key" /v Height /t REG_DWORD /d 600 /f >/dev/null 2>&1
"$WINE" reg add "$key" /v Width /t REG_DWORD /d 520 /f >/dev/null 2>&1
"$WINESERVER" -w

"$WINE" "$exe" >"$tmp/app.log" 2>&1 &
app_pid=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --name '^Kestrune Ver\.1\.61$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "wine-window: the window did not appear" >&2; cat "$tmp/app.log" >&2; exit 1; }
sleep 2

# Search (the button at 135,70 of the client area, 49 x 25), then End (433,70).
click() {
  xdotool mousemove --window "$win" "$1" "$2" click 1
}
click 159 82
sleep 3
import -frame -window "$win" "$shot"
click 457 82
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "wine-window: End did not close the window" >&2
  exit 1
fi
wait "$app_pid" || true
app_pid=""
"$WINESERVER" -w

# End stored the window's size as numbers and kept the two folders (read from an export
# of the key: reg query prints in the console's code page, which loses the Japanese).
"$WINE" reg export "$key" "$tmp/key.reg" /y >/dev/null 2>&1
iconv -f UTF-16 -t UTF-8 "$tmp/key.reg" | tr -d '\r' >"$tmp/key.txt"
for line in '"CopyFrom"="C:\\データ\\コピー元"' '"CopyTo"="C:\\データ\\コピー先"'; do
  grep -qxF "$line" "$tmp/key.txt" || { echo "wine-window: End did not store $line:" >&2; cat "$tmp/key.txt" >&2; exit 1; }
done
for name in Height Width; do
  grep -qE "^\"$name\"=dword:[0-9a-f]{8}$" "$tmp/key.txt" ||
    { echo "wine-window: End did not store $name as a number:" >&2; cat "$tmp/key.txt" >&2; exit 1; }
done
echo "wine-window: kestrune.exe searched, ended and stored its settings; screenshot in $shot"
