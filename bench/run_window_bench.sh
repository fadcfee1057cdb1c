#!/usr/bin/env bash
# Window benchmark: one Search in the real window (offscreen, whole walk) against
# `kestrune-cli list --no-limit` on the same trees in the same hyperfine run, the
# window's peak memory, and the longest time its event loop did not turn (idle and
# with three busy loops running).
# Trees: the 200,000-file tree of make_tree.py and one flat folder of 1,000,000 new
# files, made once in BENCH_DIR (shared with run_walk_bench.sh), warm cache.
#
#   bench/run_window_bench.sh [BENCH_DIR]      (default /tmp/kestrune-bench)
#
# Needs build/bench/window_bench and build/cli/kestrune-cli (bash scripts/build.sh),
# hyperfine and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${KESTRUNE_SHARED:-$repo/../shared}
dir=${1:-/tmp/kestrune-bench}
build=${KESTRUNE_BUILD:-$repo/build}
cli=$build/cli/kestrune-cli
win=$build/bench/window_bench
runs=${RUNS:-5}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$dir"

for p in "$cli" "$win"; do
  [ -x "$p" ] || { echo "build first (bash scripts/build.sh): $p is missing"; exit 1; }
done

if [ ! -f "$dir/t200k/expected.txt" ]; then
  echo "making the 200,000-file tree..."
  python3 "$shared/bench/make_tree.py" "$dir/t200k" 200000
fi
if [ ! -f "$dir/flat/done" ]; then
  echo "making the flat folder of 1,000,000 files..."
  rm -rf "$dir/flat"
  mkdir -p "$dir/flat/src"
  python3 -c '
import os, sys
for i in range(1_000_000):
    p = os.path.join(sys.argv[1], "file%07d.dat" % i)
    os.close(os.open(p, os.O_CREAT | os.O_WRONLY, 0o644))
    os.utime(p, (1_700_000_000, 1_700_000_000))
' "$dir/flat/src"
  touch "$dir/flat/done"
fi

bench_one() {
  local name=$1 src=$2 dst=$3
  echo "== $name"
  local k w
  k=$("$cli" list --no-limit "$src" "$dst" | tail -n 1)
  w=$("$win" --no-limit "$src" "$dst" 2>/dev/null | head -n 1)
  echo "counts: kestrune-cli $k"
  echo "        window       $w"
  [ "new=${w#*new=}" = "$k" ] || { echo "MISMATCH between the window and kestrune-cli"; exit 1; }

  hyperfine -N --warmup 1 --runs "$runs" --export-json "$dir/window-$name.json" \
    -n window "$win --no-limit $src $dst" \
    -n kestrune-cli "$cli list --no-limit $src $dst" >"$dir/window-$name.hyperfine.txt" 2>&1 || {
      cat "$dir/window-$name.hyperfine.txt"; exit 1; }
  python3 - "$dir/window-$name.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
w, k = r["window"], r["kestrune-cli"]
print("mean: window %.3f s ± %.3f   kestrune-cli %.3f s ± %.3f   ratio %.2f (target <= 1.05)"
      % (w["mean"], w["stddev"], k["mean"], k["stddev"], w["mean"] / k["mean"]))
PY

  local rss gap worst=0
  /usr/bin/time -v -o "$dir/window-$name.time.txt" "$win" --no-limit "$src" "$dst" >/dev/null 2>&1
  rss=$(awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$dir/window-$name.time.txt")
  echo "peak memory: window $((rss / 1024)) MiB"
  local out cpu worstCpu=0
  for _ in 1 2 3; do
    out=$("$win" --no-limit "$src" "$dst" 2>/dev/null)
    gap=$(sed -nE 's/.*longest_gap_ms=([0-9.]+).*/\1/p' <<<"$out")
    cpu=$(sed -nE 's/.*longest_gap_cpu_ms=([0-9.]+).*/\1/p' <<<"$out")
    worst=$(python3 -c "print(max($worst, $gap))")
    worstCpu=$(python3 -c "print(max($worstCpu, $cpu))")
  done
  echo "longest gap between two event-loop turns, worst of 3 searches: $worst ms (target <= 20 for 1M, 16 for 200k)"
  echo "the most the window's own thread ran within one gap: $worstCpu ms"

  # The same with three busy loops competing for the processors.
  local busy=() p
  for _ in 1 2 3; do
    sh -c 'while :; do :; done' &
    busy+=($!)
  done
  worst=0
  for _ in 1 2 3; do
    gap=$("$win" --no-limit "$src" "$dst" 2>/dev/null | sed -nE 's/.*longest_gap_ms=([0-9.]+).*/\1/p')
    worst=$(python3 -c "print(max($worst, $gap))")
  done
  for p in "${busy[@]}"; do kill "$p"; done
  wait "${busy[@]}" 2>/dev/null || true
  echo "with three busy loops running, worst of 3 searches: $worst ms (target <= 20 for 1M, 16 for 200k)"
}

bench_one t200k "$dir/t200k/src" "$dir/t200k/dst"
bench_one flat "$dir/flat/src" "$dir/flat/nodst"
