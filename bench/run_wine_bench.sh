#!/usr/bin/env bash
# The Windows build under Wine on slow mounts: kestrune-cli.exe copies FILES files of
# 4 KiB in 20 folders from one bench/slowfs mount to another (DELAY_MS each request),
# and lists them one request at a time and in flight. Wine multiplies the requests a
# Windows call makes, so the Windows build is compared with itself: KESTRUNE_CLI_EXE
# (default build-win/cli/kestrune-cli.exe) against KESTRUNE_CLI_EXE_BEFORE when given.
#
#   bench/run_wine_bench.sh [BENCH_DIR]      (default /tmp/kestrune-wine-bench)
#
# FILES (default 2000), DELAY_MS (default 1), RUNS (default 1). Needs build/bench/slowfs
# (SLOWFS), wine, /dev/fuse, hyperfine. Every mount is undone on every way out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
dir=${1:-/tmp/kestrune-wine-bench}
exe=${KESTRUNE_CLI_EXE:-$repo/build-win/cli/kestrune-cli.exe}
before=${KESTRUNE_CLI_EXE_BEFORE:-}
export SLOWFS=${SLOWFS:-$repo/build/bench/slowfs}
files=${FILES:-2000}
delay=${DELAY_MS:-1}
runs=${RUNS:-1}
[ -f "$exe" ] || { echo "build kestrune-cli.exe first (scripts/test-windows.sh)"; exit 1; }
[ -x "$SLOWFS" ] || { echo "build slowfs first (bash scripts/build.sh)"; exit 1; }
wine=$(bash "$repo/scripts/wine-run.sh" --which)
mkdir -p "$dir"
cd "$dir"
# shellcheck source=slowfs/mount.sh
source "$here/slowfs/mount.sh"
export WINEPREFIX=$dir/prefix WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || env -u DISPLAY "$wine" wineboot --init >/dev/null 2>&1 || true

if [ ! -f "tree$files.done" ]; then
  echo "making $files files of 4 KiB in 20 folders..."
  rm -rf src; mkdir -p src
  python3 - src "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    folder = os.path.join(root, "d%02d" % (i % 20))
    os.makedirs(folder, exist_ok=True)
    p = os.path.join(folder, "f%05d.dat" % i)
    with open(p, "wb") as fh:
        fh.write(os.urandom(4096))
    os.utime(p, (1_700_000_000, 1_700_000_000))
PY
  rm -f tree*.done; touch "tree$files.done"
fi
mkdir -p dst
slowfs_mount "$dir/src" "$dir/mnt/src" "$delay"
slowfs_mount "$dir/dst" "$dir/mnt/dst" "$delay"
src="Z:$dir/mnt/src" dst="Z:$dir/mnt/dst"
# The wineserver stays up between runs, as it would on a Windows machine.
"$wine" cmd /c exit >/dev/null 2>&1 || true

prep="sh -c 'find $dir/dst -mindepth 1 -delete && sync'"
extra=()
[ -n "$before" ] && extra=(-n "before copy" "$wine $before copy $src $dst")
hyperfine -N --runs "$runs" --prepare "$prep" --export-json copy.json "${extra[@]}" \
  -n "copy" "$wine $exe copy $src $dst" >copy.hyperfine.txt 2>&1 || {
    cat copy.hyperfine.txt; exit 1; }
diff -r "$dir/src" "$dir/dst" >/dev/null || { echo "copy differs from the source"; exit 1; }
hyperfine -N --runs "$runs" --export-json walk.json \
  -n "list one at a time" "$wine $exe list --in-flight 1 $src $dst" \
  -n "list 64 in flight" "$wine $exe list --in-flight 64 $src $dst" >walk.hyperfine.txt 2>&1 || {
    cat walk.hyperfine.txt; exit 1; }
python3 - copy.json walk.json <<'PY'
import json, sys
for f in sys.argv[1:]:
    r = {x["command"]: x["mean"] for x in json.load(open(f))["results"]}
    print("; ".join("%s %.1f s" % kv for kv in r.items()))
    if "before copy" in r:
        print("copy ratio: now/before %.3f" % (r["copy"] / r["before copy"]))
    if "list one at a time" in r:
        print("walk gain in flight: %.2f x" % (r["list one at a time"] / r["list 64 in flight"]))
PY
