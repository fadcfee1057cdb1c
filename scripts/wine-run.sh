#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest: the emulator the cross toolchain names.
# The program's CRLF line ends become LF, so ctest reads GoogleTest's list of cases and
# its output as it does on Linux; the program's exit status is kept.
#   wine-run.sh PROGRAM [ARGS...]    wine-run.sh --which: the Wine it runs them with
set -o pipefail
wine=$(command -v wine64 || command -v wine || true)
for w in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
  [ -n "$wine" ] && break
  [ -x "$w" ] && wine=$w
done
[ -n "$wine" ] || { echo "wine64 not found (bash scripts/deps.sh)" >&2; exit 127; }
[ "${1:-}" = --which ] && { echo "$wine"; exit 0; }
"$wine" "$@" | tr -d '\r'
