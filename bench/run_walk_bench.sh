#!/usr/bin/env bash
# Walk benchmark: kestrune-cli list (whole walk, --no-limit) against the floor walker and rsync's dry run,
# on a 200,000-file tree, on one flat folder of 1,000,000 new files and on the same folder
# against a copy in sync (a million files alike in size and time), warm cache.
#
#   bench/run_walk_bench.sh [BENCH_DIR]      (default /tmp/kestrune-bench)
#
# Needs a built build/cli/kestrune-cli (bash scripts/build.sh), hyperfine, rsync.
# KESTRUNE_CLI_BASE=/path/to/an/older/kestrune-cli puts that build in the same
# hyperfine run, to compare a change with what it replaces. The same build walking one
# request at a time (--in-flight 1, the reference walk) is timed beside the default
# width; WALK_ARGS are extra arguments for the timed kestrune-cli list (--in-flight N).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${KESTRUNE_SHARED:-$repo/../shared}
dir=${1:-/tmp/kestrune-bench}
cli=${KESTRUNE_CLI:-$repo/build/cli/kestrune-cli}
base=${KESTRUNE_CLI_BASE:-}
runs=${RUNS:-5}
walk_args=${WALK_ARGS:-}
mkdir -p "$dir"

[ -x "$cli" ] || { echo "build kestrune-cli first (bash scripts/build.sh)"; exit 1; }
cc -O2 -o "$dir/floor_walk" "$shared/bench/floor_walk.c"

if [ ! -f "$dir/t200k/expected.txt" ]; then
  echo "making the 200,000-file tree..."
  python3 "$shared/bench/make_tree.py" "$dir/t200k" 200000
fi
if [ ! -f "$dir/flat/done" ]; then
  echo "making the flat folder of 1,000,000 files..."
  rm -rf "$dir/flat"; mkdir -p "$dir/flat/src"
  python3 - "$dir/flat/src" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(1_000_000):
    p = os.path.join(d, "file%07d.dat" % i)
    os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
    os.utime(p, (1_700_000_000, 1_700_000_000))
PY
  touch "$dir/flat/done"
fi
if [ ! -f "$dir/flat/sync-done" ]; then
  rm -rf "$dir/flat/dst"; cp -al "$dir/flat/src" "$dir/flat/dst"  # links: the same times
  touch "$dir/flat/sync-done"
fi

counts() {  # "new newer older equal folders" from a closing line
  sed -E 's/.*new=([0-9]+) newer=([0-9]+) older=([0-9]+) equal=([0-9]+) folders=([0-9]+).*/\1 \2 \3 \4 \5/'
}

bench_one() {  # NAME SRC DST [nobase: a case the base build is not timed on]
  local name=$1 src=$2 dst=$3 withbase=${4:-}
  echo "== $name"
  local k f r
  # shellcheck disable=SC2086
  k=$("$cli" list --no-limit $walk_args "$src" "$dst" | tail -n 1 | counts)
  [ "$("$cli" list --no-limit --in-flight 1 "$src" "$dst" | tail -n 1 | counts)" = "$k" ] || {
    echo "MISMATCH between the walk in flight and one request at a time"; exit 1; }
  f=$("$dir/floor_walk" "$src" "$dst" | counts)
  r=$( (rsync -rn --update --out-format=%n "$src/" "$dst/" 2>/dev/null || true) | grep -vc '/$' || true)
  read -r kn kw ko ke kf <<<"$k"
  echo "counts: kestrune-cli new=$kn newer=$kw older=$ko equal=$ke folders=$kf; floor_walk $f; rsync listed=$r"
  [ "$k" = "$f" ] || { echo "MISMATCH between kestrune-cli and floor_walk"; exit 1; }
  [ "$((kn + kw))" = "$r" ] || { echo "MISMATCH between kestrune-cli and rsync"; exit 1; }

  local extra=()
  if [ -n "$base" ] && [ "$withbase" != nobase ]; then
    [ "$("$base" list --no-limit "$src" "$dst" | tail -n 1 | counts)" = "$k" ] || {
      echo "MISMATCH between kestrune-cli and the base build"; exit 1; }
    extra=(-n base "$base list --no-limit $src $dst")
  fi
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$dir/$name.json" \
    -n kestrune-cli "$cli list --no-limit $walk_args $src $dst" \
    -n "one at a time" "$cli list --no-limit --in-flight 1 $src $dst" \
    -n floor_walk "$dir/floor_walk $src $dst" \
    -n rsync "rsync -rn --update --out-format=%n $src/ $dst/" \
    "${extra[@]}" >"$dir/$name.hyperfine.txt" 2>&1 || {
      cat "$dir/$name.hyperfine.txt"; exit 1; }
  python3 - "$dir/$name.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k, f, s = r["kestrune-cli"]["mean"], r["floor_walk"]["mean"], r["rsync"]["mean"]
sd = lambda n: r[n]["stddev"] or 0.0
print("mean: kestrune-cli %.3f s ± %.3f  floor_walk %.3f s ± %.3f  rsync %.3f s ± %.3f"
      % (k, sd("kestrune-cli"), f, sd("floor_walk"), s, sd("rsync")))
print("ratio: kestrune-cli/floor_walk %.2f   kestrune-cli/rsync %.2f" % (k / f, k / s))
o = r["one at a time"]["mean"]
print("one at a time: %.3f s ± %.3f   /floor_walk %.2f   kestrune-cli/one at a time %.2f"
      % (o, sd("one at a time"), o / f, k / o))
if "base" in r:
    b = r["base"]["mean"]
    print("base: %.3f s ± %.3f   kestrune-cli/base %.2f   base/floor_walk %.2f"
          % (b, sd("base"), k / b, b / f))
PY
  local rss
  # shellcheck disable=SC2086
  rss=$( { /usr/bin/time -v "$cli" list --no-limit $walk_args "$src" "$dst" >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
  echo "peak memory: kestrune-cli ${rss} KiB for $((kn + kw)) listed files" \
       "(budget $(( (30*1024*1024 + 150*(kn + kw)) / 1024 )) KiB)"
  if [ -n "$base" ] && [ "$withbase" != nobase ]; then
    rss=$( { /usr/bin/time -v "$base" list --no-limit "$src" "$dst" >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
    echo "peak memory: base ${rss} KiB"
  fi
}

bench_one t200k "$dir/t200k/src" "$dir/t200k/dst"
bench_one flat "$dir/flat/src" "$dir/flat/nodst"
# The base build before the folded-name record went quadratic here: it is left out.
bench_one flat-sync "$dir/flat/src" "$dir/flat/dst" nobase
