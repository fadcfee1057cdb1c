#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
set -euo pipefail
trap 'echo "build: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build -G Ninja -DKESTRUNE_WERROR=$werror >/dev/null
cmake --build build -j"$(nproc)"
