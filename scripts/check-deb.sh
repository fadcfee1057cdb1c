#!/usr/bin/env bash
# Makes the .deb from the test build and checks it: lintian without errors, and its
# programs run from the unpacked package.
set -euo pipefail
cd "$(dirname "$0")/.."
KESTRUNE_PKG=deb KESTRUNE_PKG_LINUX_BUILD=${KESTRUNE_PKG_LINUX_BUILD:-build} bash scripts/package.sh >/dev/null
deb=$(ls dist/kestrune_*_amd64.deb)

lintian --fail-on error "$deb" 2>&1 | { grep -v "running with root privileges" || true; } | sed "s/^/deb: /"
echo "deb: lintian passed"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
dpkg -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin

version=$("$bin/kestrune-cli" --version)
[[ "$version" == *1.61* ]] || { echo "deb: kestrune-cli --version says '$version'" >&2; exit 1; }

mkdir -p "$tmp/from/sub" "$tmp/to"
echo new >"$tmp/from/sub/a.txt"
XDG_STATE_HOME="$tmp/state" "$bin/kestrune-cli" copy "$tmp/from" "$tmp/to" >"$tmp/copy.out"
cmp "$tmp/from/sub/a.txt" "$tmp/to/sub/a.txt"
grep -q $'\tcopy\tsub/a.txt\t4\tok\t' "$tmp"/state/Kestrune/logs/kestrune-*.log ||
  { echo "deb: the copy is not in the run's log" >&2; exit 1; }
grep -q '^License: GPL-3+$' "$tmp/root/usr/share/doc/kestrune/copyright" ||
  { echo "deb: the copyright file does not name GPL-3+" >&2; exit 1; }
"$bin/kestrune-cli" list "$tmp/from" "$tmp/to" >"$tmp/list.out"
grep -q '^new=0 newer=0 older=0 equal=1 folders=' "$tmp/list.out" ||
  { echo "deb: unexpected list after the copy:" >&2; cat "$tmp/list.out" >&2; exit 1; }

# The window starts and keeps running (the shared libraries resolve, the platform
# plugin loads); timeout ends it.
rc=0
env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  timeout 5 "$bin/kestrune" >"$tmp/window.log" 2>&1 || rc=$?
[ "$rc" -eq 124 ] || { echo "deb: the window ended with $rc:" >&2; cat "$tmp/window.log" >&2; exit 1; }
echo "deb: $(basename "$deb") ($(stat -c %s "$deb") bytes): programs run from the unpacked package"
