#!/usr/bin/env bash
# Slow-disk benchmark: the walk and the copy run on bench/slowfs, a pass-through FUSE file
# system that answers every metadata request after a fixed delay (a USB disk, a network
# share), mounted on both the source and the destination side.
#
#   bench/run_slow_bench.sh [BENCH_DIR]      (default /tmp/kestrune-slow-bench)
#
# DELAY_MS (default 1) is slowfs's delay; RUNS (default 3) the hyperfine runs;
# WALK_ARGS extra arguments for kestrune-cli list; SWEEP (e.g. "8 16 32 64 128") times
# kestrune-cli list --in-flight N for each N in the same hyperfine run, to choose N;
# KESTRUNE_CLI_BEFORE an earlier build of kestrune-cli timed in the same runs;
# PARTS (default "walk copy window") the parts to run.
# Needs a built build/cli/kestrune-cli and build/bench/slowfs (bash scripts/build.sh),
# /dev/fuse, hyperfine, rsync. Every mount is undone on every way out of the script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
shared=${KESTRUNE_SHARED:-$repo/../shared}
dir=${1:-/tmp/kestrune-slow-bench}
cli=${KESTRUNE_CLI:-$repo/build/cli/kestrune-cli}
export SLOWFS=${SLOWFS:-$repo/build/bench/slowfs}
delay=${DELAY_MS:-1}
runs=${RUNS:-3}
walk_args=${WALK_ARGS:-}
sweep=${SWEEP:-}
before=${KESTRUNE_CLI_BEFORE:-}
parts=" ${PARTS:-walk copy window} "
win=${KESTRUNE_WINDOW_BENCH:-$repo/build/bench/window_bench}
[ -x "$cli" ] || { echo "build kestrune-cli first (bash scripts/build.sh)"; exit 1; }
[ -x "$SLOWFS" ] || { echo "build slowfs first (bash scripts/build.sh; needs libfuse3-dev)"; exit 1; }
mkdir -p "$dir"
cd "$dir"
# shellcheck source=slowfs/mount.sh
source "$here/slowfs/mount.sh"
cc -O2 -o floor_walk "$shared/bench/floor_walk.c"

if [ ! -f t20k/expected.txt ]; then
  echo "making the 20,000-file tree..."
  rm -rf t20k
  python3 "$shared/bench/make_tree.py" t20k 20000
fi
if [ ! -f small.done ]; then
  echo "making 5,000 files of 4 KiB..."
  rm -rf small; mkdir -p small/src
  python3 - small/src <<'PY'
import os, sys
root = sys.argv[1]
for d in range(50):
    folder = os.path.join(root, "d%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        p = os.path.join(folder, "f%03d.dat" % f)
        with open(p, "wb") as fh:
            fh.write(os.urandom(4096))
        os.utime(p, (1_700_000_000, 1_700_000_000))
PY
  touch small.done
fi
mkdir -p small/dst

counts() {  # "new newer older equal folders" from a closing line
  sed -E 's/.*new=([0-9]+) newer=([0-9]+) older=([0-9]+) equal=([0-9]+) folders=([0-9]+).*/\1 \2 \3 \4 \5/'
}

echo "== slowfs, ${delay} ms a request, both sides"
slowfs_mount "$dir/t20k/src" "$dir/mnt/t20k-src" "$delay"
slowfs_mount "$dir/t20k/dst" "$dir/mnt/t20k-dst" "$delay"
slowfs_mount "$dir/small/src" "$dir/mnt/small-src" "$delay"
slowfs_mount "$dir/small/dst" "$dir/mnt/small-dst" "$delay"
"$SLOWFS" --check "$dir/mnt/t20k-src" "$delay"

if [[ $parts == *" walk "* ]]; then
# The walk: the three must agree on the counts before they are timed.
src=$dir/mnt/t20k-src dst=$dir/mnt/t20k-dst
# shellcheck disable=SC2086
k=$("$cli" list --no-limit $walk_args "$src" "$dst" | tail -n 1 | counts)
f=$(./floor_walk "$src" "$dst" | counts)
r=$( (rsync -rn --update --out-format=%n "$src/" "$dst/" 2>/dev/null || true) | grep -vc '/$' || true)
read -r kn kw ko ke kf <<<"$k"
echo "counts: kestrune-cli new=$kn newer=$kw older=$ko equal=$ke folders=$kf; floor_walk $f; rsync listed=$r"
[ "$k" = "$f" ] || { echo "MISMATCH between kestrune-cli and floor_walk"; exit 1; }
[ "$((kn + kw))" = "$r" ] || { echo "MISMATCH between kestrune-cli and rsync"; exit 1; }
extra=()
[ -n "$before" ] && extra=(-n "kestrune-cli before" "$before list --no-limit $src $dst")
for n in $sweep; do
  extra+=(-n "in flight $n" "$cli list --no-limit --in-flight $n $src $dst")
done
hyperfine -N --runs "$runs" --export-json walk.json "${extra[@]}" \
  -n kestrune-cli "$cli list --no-limit $walk_args $src $dst" \
  -n floor_walk "./floor_walk $src $dst" \
  -n rsync "rsync -rn --update --out-format=%n $src/ $dst/" >walk.hyperfine.txt 2>&1 || {
    cat walk.hyperfine.txt; exit 1; }
python3 - walk.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k, f, s = r["kestrune-cli"], r["floor_walk"], r["rsync"]
print("walk mean: " + ";  ".join("%s %.3f s ± %.3f" % (n, x["mean"], x["stddev"] or 0.0) for n, x in r.items()))
print("walk ratio: kestrune-cli/floor_walk %.3f   kestrune-cli/rsync %.3f"
      % (k["mean"] / f["mean"], k["mean"] / s["mean"]))
for n, x in r.items():
    if n.startswith("in flight "):
        print("walk ratio: %s/floor_walk %.3f" % (n, x["mean"] / f["mean"]))
if "kestrune-cli before" in r:
    b = r["kestrune-cli before"]["mean"]
    print("walk ratio: before/floor_walk %.3f   before/rsync %.3f   kestrune-cli/before %.3f"
          % (b / f["mean"], b / s["mean"], k["mean"] / b))
PY
# shellcheck disable=SC2086
rss=$( { /usr/bin/time -v "$cli" list --no-limit $walk_args "$src" "$dst" >/dev/null; } 2>&1 |
       awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}')
echo "walk peak memory: kestrune-cli ${rss} KiB for $((kn + kw)) listed files" \
     "(budget $(( (30*1024*1024 + 150*(kn + kw)) / 1024 )) KiB)"
fi

if [[ $parts == *" copy "* ]]; then
# The copy: 5,000 new files of 4 KiB into an empty destination. The destination is
# emptied through its backing folder, outside the timing.
src=$dir/mnt/small-src dst=$dir/mnt/small-dst
prep="sh -c 'find $dir/small/dst -mindepth 1 -delete && sync'"
extra=()
[ -n "$before" ] && extra=(-n "kestrune-cli before" "$before copy $src $dst")
hyperfine -N --runs "$runs" --prepare "$prep" --export-json copy.json "${extra[@]}" \
  -n kestrune-cli "$cli copy $src $dst" \
  -n "cp -a + sync" "sh -c 'cp -a $src/. $dst/ && sync'" \
  -n "rsync -a" "rsync -a $src/ $dst/" >copy.hyperfine.txt 2>&1 || {
    cat copy.hyperfine.txt; exit 1; }
eval "$prep"
"$cli" copy "$src" "$dst" >/dev/null
diff -r "$dir/small/src" "$dir/small/dst" >/dev/null || { echo "copy differs from the source"; exit 1; }
"$cli" list "$src" "$dst" 2>/dev/null | tail -n 1 | grep -q '^new=0 newer=0 older=0 equal=5000 ' ||
  { echo "copies do not count equal in a search"; exit 1; }
python3 - copy.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k = r["kestrune-cli"]["mean"]
print("copy mean: " + ";  ".join("%s %.3f s ± %.3f" % (n, x["mean"], x["stddev"] or 0.0) for n, x in r.items()))
print("copy ratio: kestrune-cli/(cp -a + sync) %.3f   kestrune-cli/rsync -a %.3f"
      % (k / r["cp -a + sync"]["mean"], k / r["rsync -a"]["mean"]))
PY
fi

# The window: one Search on the slow trees; the longest the event loop stood still.
if [[ $parts == *" window "* ]] && [ -x "$win" ]; then
  src=$dir/mnt/t20k-src dst=$dir/mnt/t20k-dst
  for i in 1 2 3; do
    QT_QPA_PLATFORM=offscreen "$win" --no-limit "$src" "$dst" | grep -i 'gap' | head -n 1
  done
fi
