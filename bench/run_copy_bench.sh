#!/usr/bin/env bash
# Copy-run benchmark: kestrune-cli copy against cp -a and rsync -a in the same hyperfine
# run, for 10,000 files of 4 KiB and for 4 files of 256 MiB, each into an empty
# destination and over an older copy. "cp -a + sync" is cp -a made as durable as the
# run is (the run flushes each batch before it renames it, and what it renamed before
# it ends; cp -a leaves it all in the cache). Then one new file copied into a
# destination of 200,000 files against kestrune-cli list of the same folders: the run
# looks into no folder it does not write into.
#
#   bench/run_copy_bench.sh [BENCH_DIR]      (default /tmp/kestrune-copy-bench)
#
# KESTRUNE_CLI_BEFORE names an earlier build (or the same one with other settings) timed
# in the same runs; RUNS_SMALL, RUNS_LARGE, RUNS_ONE the hyperfine runs; PARTS (default
# "small large one") the parts to run.
#
# Needs a built kestrune-cli (bash scripts/build.sh, or KESTRUNE_CLI=...), hyperfine, rsync.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${KESTRUNE_SHARED:-$repo/../shared}
dir=${1:-/tmp/kestrune-copy-bench}
cli=${KESTRUNE_CLI:-$repo/build/cli/kestrune-cli}
[ -x "$cli" ] || { echo "build kestrune-cli first (bash scripts/build.sh)"; exit 1; }
mkdir -p "$dir"
cd "$dir"

parts=" ${PARTS:-small large one} "
# The sources, made once: new files, and an older copy of each with other content.
if [[ $parts == *" small "* && ! -f small.done ]]; then
  echo "making 10,000 files of 4 KiB..."
  rm -rf small; mkdir -p small
  python3 - small <<'PY'
import os, sys
root = sys.argv[1]
for side, stamp in (("src", 1_700_000_000), ("old", 1_600_000_000)):
    for d in range(100):
        folder = os.path.join(root, side, "d%03d" % d)
        os.makedirs(folder)
        for f in range(100):
            p = os.path.join(folder, "f%03d.dat" % f)
            with open(p, "wb") as fh:
                fh.write(os.urandom(4096))
            os.utime(p, (stamp, stamp))
PY
  touch small.done
fi
if [[ $parts == *" large "* && ! -f large.done ]]; then
  echo "making 4 files of 256 MiB..."
  rm -rf large; mkdir -p large/src large/old
  for i in 1 2 3 4; do
    head -c 268435456 /dev/urandom > "large/src/big$i.bin"
    head -c 268435456 /dev/urandom > "large/old/big$i.bin"
    touch -d @1700000000 "large/src/big$i.bin"
    touch -d @1600000000 "large/old/big$i.bin"
  done
  touch large.done
fi

if [[ $parts == *" small "* ]]; then
  cc -O2 -o flush_choice "$here/flush_choice.c"
  mkdir -p flushdir
  echo "== flush choice"
  ./flush_choice flushdir 10000 | tee flush_choice.txt
fi

# bench NAME SET RUNS FRESH: FRESH=empty starts from no destination, older from the old copy.
bench() {
  local name=$1 set=$2 runs=$3 fresh=$4
  local prep
  if [ "$fresh" = empty ]; then
    prep="rm -rf $set/dst && mkdir $set/dst && sync"
  else
    prep="rm -rf $set/dst && cp -a $set/old $set/dst && sync"
  fi
  echo "== $name"
  local extra=()
  [ -n "${KESTRUNE_CLI_BEFORE:-}" ] &&
    extra=(-n "kestrune-cli before" "$KESTRUNE_CLI_BEFORE copy --no-limit $set/src $set/dst")
  hyperfine --warmup 1 --runs "$runs" --prepare "$prep" --export-json "$name.json" "${extra[@]}" \
    -n kestrune-cli "$cli copy --no-limit $set/src $set/dst" \
    -n "cp -a" "cp -a $set/src/. $set/dst/" \
    -n "cp -a + sync" "cp -a $set/src/. $set/dst/ && sync" \
    -n "rsync -a" "rsync -a $set/src/ $set/dst/" >"$name.hyperfine.txt" 2>&1 || {
      cat "$name.hyperfine.txt"; exit 1; }
  # The last run's result must be the source, byte for byte and stamp for stamp.
  eval "$prep"
  "$cli" copy --no-limit "$set/src" "$set/dst" >/dev/null 2>&1
  diff -r "$set/src" "$set/dst" >/dev/null || { echo "copy differs from the source"; exit 1; }
  "$cli" list --no-limit "$set/src" "$set/dst" 2>/dev/null | tail -n 1 | grep -q ' equal=[1-9]' ||
    { echo "copies do not count equal in a search"; exit 1; }
  "$cli" list --no-limit "$set/src" "$set/dst" 2>/dev/null | tail -n 1 | grep -q '^new=0 newer=0 ' ||
    { echo "copies do not count equal in a search"; exit 1; }
  python3 - "$name.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k = r["kestrune-cli"]["mean"]
parts = ["%s %.3f s ± %.3f" % (n, x["mean"], x["stddev"]) for n, x in r.items()]
print("mean: " + ";  ".join(parts))
print("ratio: kestrune-cli/cp -a %.2f   kestrune-cli/(cp -a + sync) %.2f   kestrune-cli/rsync -a %.2f"
      % (k / r["cp -a"]["mean"], k / r["cp -a + sync"]["mean"], k / r["rsync -a"]["mean"]))
if "kestrune-cli before" in r:
    print("ratio: kestrune-cli/before %.2f" % (k / r["kestrune-cli before"]["mean"]))
PY
}

if [[ $parts == *" small "* ]]; then
  bench small-empty small "${RUNS_SMALL:-10}" empty
  bench small-older small "${RUNS_SMALL:-10}" older
fi
if [[ $parts == *" large "* ]]; then
  bench large-empty large "${RUNS_LARGE:-5}" empty
  bench large-older large "${RUNS_LARGE:-5}" older
fi

# One new file into a destination of 200,000 files (2,000 folders of 100): the source
# holds the one file; kestrune-cli list of the same two folders is the floor.
if [[ $parts == *" one "* ]]; then
  if [ ! -f one.done ]; then
    echo "making a destination of 200,000 files..."
    rm -rf one; mkdir -p one/src/d0000
    python3 - one/dst <<'PY'
import os, sys
root = sys.argv[1]
for d in range(2000):
    folder = os.path.join(root, "d%04d" % d)
    os.makedirs(folder)
    for f in range(100):
        open(os.path.join(folder, "f%03d.dat" % f), "wb").close()
PY
    echo new > one/src/d0000/new.dat
    touch one.done
  fi
  echo "== one-new-200k"
  hyperfine -N --warmup 2 --runs "${RUNS_ONE:-10}" --prepare "rm -f one/dst/d0000/new.dat" \
    --export-json one-new-200k.json \
    -n "kestrune-cli copy" "$cli copy one/src one/dst" \
    -n "kestrune-cli list" "$cli list one/src one/dst" >one-new-200k.hyperfine.txt 2>&1 || {
      cat one-new-200k.hyperfine.txt; exit 1; }
  rm -f one/dst/d0000/new.dat
  "$cli" copy one/src one/dst >/dev/null
  cmp one/src/d0000/new.dat one/dst/d0000/new.dat || { echo "the new file was not copied"; exit 1; }
  python3 - one-new-200k.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k = r["kestrune-cli copy"]["mean"]
print("mean: " + ";  ".join("%s %.4f s ± %.4f" % (n, x["mean"], x["stddev"]) for n, x in r.items()))
print("ratio: copy/list %.2f (target <= 3)" % (k / r["kestrune-cli list"]["mean"]))
PY
fi
