#!/usr/bin/env bash
# Builds Kestrune (installing what is missing) and runs every test: the format check,
# ctest, the .deb package, and the Windows build under Wine (its suites under ctest, the
# real window, the .zip).
set -euo pipefail
trap 'echo "test: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
bash scripts/build.sh
echo "test: built at $SECONDS s"
status=0
# Every C and C++ file as the repo's .clang-format writes it.
bash scripts/check-format.sh || { echo "test: the format check failed" >&2; status=1; }
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900 || { echo "test: ctest failed" >&2; status=1; }
echo "test: ctest done at $SECONDS s"
# The walk and the copy in flight under ThreadSanitizer: any race fails.
bash scripts/test-tsan.sh || { echo "test: the ThreadSanitizer run failed" >&2; status=1; }
# The .deb made from this build: lintian, and its programs run from the unpacked package.
bash scripts/check-deb.sh || { echo "test: the .deb check failed" >&2; status=1; }
echo "test: ThreadSanitizer and the .deb done at $SECONDS s"
if [ -f scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh || { echo "test: the Windows tests failed" >&2; status=1; }
fi
echo "test: done at $SECONDS s"
exit $status
