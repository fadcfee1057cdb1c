#!/usr/bin/env bash
# Builds Kestrune (installing what is missing) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
KESTRUNE_WINDOWS_TESTS=0 bash scripts/build.sh
exec ./build/app/kestrune "$@"
