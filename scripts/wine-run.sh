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
# Wine under load now and then fails to start a program at all: nothing is printed and
# the run fails. Such a start is tried again; a program that ran and failed is not.
out=$(mktemp "${TMPDIR:-/tmp}/kestrune-wine-run.XXXXXX")
err=$out.err
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  rc=0
  "$wine" "$@" 2>"$err" | tr -d '\r' >"$out" || rc=$?
  if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$attempt" -lt 3 ]; then
    echo "wine-run: $1 did not start (exit $rc), attempt $attempt" >&2
    sleep 1
    continue
  fi
  break
done
cat "$out"
tr -d '\r' <"$err" >&2
exit "$rc"
