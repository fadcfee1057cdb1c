#!/usr/bin/env bash
# Takes docs/screenshot.png: the real window under Xvfb after a search of a small
# demo tree. Needs a built build/bench/window_bench and xvfb-run.
#
#   packaging/screenshot.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
demo=$(mktemp -d /tmp/kestrune-demo.XXXX)
trap 'rm -rf "$demo"' EXIT

file() {  # file PATH MTIME
  mkdir -p "$(dirname "$1")"
  printf 'x' >"$1"
  touch -d "@$2" "$1"
}
old=1700000000
new=1710000000
for f in 見積書_2024.xlsx 議事録/第12回.docx 議事録/第13回.docx 写真/2024-03/IMG_0412.jpg \
         写真/2024-03/IMG_0413.jpg 写真/2024-03/IMG_0419.jpg src/main.cpp src/window.cpp \
         src/window.h README.txt 予定表.ods; do
  file "$demo/src/$f" $new
done
for f in 見積書_2024.xlsx 議事録/第12回.docx src/main.cpp src/window.h README.txt; do
  file "$demo/dst/$f" $old
done
for f in 請求書_2023.pdf 写真/2023-12/IMG_0101.jpg 写真/2023-12/IMG_0102.jpg; do
  file "$demo/src/$f" $old
  file "$demo/dst/$f" $old
done

mkdir -p "$repo/docs"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/bench/window_bench" --screenshot "$repo/docs/screenshot.png" "$demo/src" "$demo/dst"
echo "wrote docs/screenshot.png"
