#!/usr/bin/env bash
# Makes the release packages into dist/: kestrune_<version>_amd64.deb (Linux) and
# kestrune-<version>-win64.zip (Windows, cross-built with mingw-w64).
#
#   bash scripts/package.sh            both, from Release builds of their own
#   KESTRUNE_PKG_LINUX_BUILD=build KESTRUNE_PKG_WINDOWS_BUILD=build-win bash scripts/package.sh
#                                      from builds already made (the test command does this)
#   KESTRUNE_PKG=deb|zip               only one of them
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mkdir -p dist
what=${KESTRUNE_PKG:-deb zip}

if [[ " $what " == *" deb "* ]]; then
  KESTRUNE_WINDOWS_TESTS=0 bash scripts/deps.sh
  build=${KESTRUNE_PKG_LINUX_BUILD:-build-pkg}
  if [ -z "${KESTRUNE_PKG_LINUX_BUILD:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target kestrune kestrune-cli kes_package_files
  (cd "$build" && cpack -G DEB -B "$root/dist/.cpack-deb" >/dev/null)
  mv -f dist/.cpack-deb/kestrune_*.deb dist/
  rm -rf dist/.cpack-deb
fi

if [[ " $what " == *" zip "* ]]; then
  build=${KESTRUNE_PKG_WINDOWS_BUILD:-build-pkg-win}
  if [ -z "${KESTRUNE_PKG_WINDOWS_BUILD:-}" ]; then
    bash scripts/deps.sh
    prefix=$(bash scripts/mingw-deps.sh | tail -1)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
  fi
  cmake --build "$build" -j"$(nproc)" --target kestrune kestrune-cli
  (cd "$build" && cpack -G ZIP -B "$root/dist/.cpack-zip" >/dev/null)
  mv -f dist/.cpack-zip/kestrune-*.zip dist/
  rm -rf dist/.cpack-zip
fi
ls -l dist/
