#!/usr/bin/env bash
# Builds Kestrune (installing what is missing) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 || status=$?
if [ -f scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh || status=1
fi
exit $status
