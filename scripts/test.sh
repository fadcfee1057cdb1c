#!/usr/bin/env bash
# Builds Kestrune (installing what is missing) and runs every test: the format check,
# ctest, the .deb package, and the Windows build under Wine (its suites under ctest, the
# real window, the .zip).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
# Every C and C++ file as the repo's .clang-format writes it.
bash scripts/check-format.sh || status=1
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 || status=$?
# The .deb made from this build: lintian, and its programs run from the unpacked package.
bash scripts/check-deb.sh || status=1
if [ -f scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh || status=1
fi
exit $status
