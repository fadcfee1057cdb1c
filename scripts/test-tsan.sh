#!/usr/bin/env bash
# Builds the core's tests under ThreadSanitizer into build-tsan/ and runs the ones whose
# work runs on several threads: the walk with requests in flight, the stage workers and
# the data budget, their own faults, and their runs through the slow file system and
# real faults. Any race ThreadSanitizer reports makes the program exit non-zero, and
# this script with it.
set -euo pipefail
trap 'echo "tsan: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
start=$SECONDS

cmake -S . -B build-tsan -G Ninja -DKESTRUNE_SANITIZE=thread -DKESTRUNE_BUILD_APP=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tsan -j"$(nproc)" --target test_compare test_apply test_reliability kestrune-cli slowfs
echo "tsan: built in $((SECONDS - start)) s"

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
status=0
run() {
  local program=$1 filter=$2
  if ! "build-tsan/tests/$program" --gtest_filter="$filter" --gtest_brief=1; then
    echo "tsan: $program ($filter) failed or reported a race" >&2
    status=1
  fi
}
run compare/test_compare '*InFlight*:WalkOnAThread*'
run apply/test_apply '*StagePool*:*StagedAhead*:*StagedCopies*:*DataBudget*'
run reliability/test_reliability 'SlowWalk*:HungFolder*:StagedAheadFaults*'
echo "tsan: done in $((SECONDS - start)) s"
exit $status
