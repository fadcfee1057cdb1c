#!/usr/bin/env bash
# Builds Qt (qtbase) and libxlsxwriter for 64-bit Windows with mingw-w64, from Debian's
# own source packages, static and Release, once: the result goes to a cache folder
# outside the clone, keyed by the source versions and this script's options, and later
# runs reuse it. Prints the prefix on the last line of standard output.
#
# The first build takes about 45 minutes on two idle cores (Qt is nearly all of it);
# KESTRUNE_MINGW_CACHE moves the cache (default ~/.cache/kestrune-mingw).
set -euo pipefail
trap 'echo "mingw-deps: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
here=$PWD

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# What the build needs besides scripts/deps.sh's packages.
need=(dpkg-dev libz-mingw-w64-dev g++-mingw-w64-x86-64-posix qt6-base-dev-tools)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Qt for Windows must be the host Qt's own version: its moc, rcc and uic build it.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
xlsx_version=$(dpkg-query -W -f='${Version}' libxlsxwriter-dev 2>/dev/null || echo 1.1.4-2)

# The configure options; any change to them, or to the versions, is a new cache entry.
QT_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # -no-opengl as the configure script means it: dynamic GL goes off with it.
  -DINPUT_opengl=no
  # Debian's source leaves out the Wintab header the Windows plugin's tablet code needs.
  -DFEATURE_tabletevent=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_testlib=ON -DFEATURE_concurrent=ON -DFEATURE_widgets=ON
)
XLSX_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)

key=$( { echo "$qt_version $xlsx_version"; printf '%s\n' "${QT_OPTIONS[@]}" "${XLSX_OPTIONS[@]}";
         cat cmake/mingw-deps-toolchain.cmake; } | sha256sum | cut -c1-12)
cache=${KESTRUNE_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrune-mingw}
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

start=$SECONDS
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrune-mingw-src.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
cp cmake/mingw-deps-toolchain.cmake "$prefix/toolchain.cmake"

# Debian's source packages: a deb-src line for the suite the machine runs.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  . /etc/os-release
  printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$VERSION_CODENAME" | $SUDO tee /etc/apt/sources.list.d/kestrune-src.sources >/dev/null
  $SUDO apt-get update -qq
fi
(cd "$work" && apt-get source -qq --download-only "qt6-base=$qt_version" libxlsxwriter >/dev/null 2>&1)
(cd "$work" && dpkg-source -x qt6-base_*.dsc qtbase >/dev/null && dpkg-source -x libxlsxwriter_*.dsc xlsxwriter >/dev/null)

echo "mingw-deps: building libxlsxwriter ($xlsx_version)" >&2
cmake -S "$work/xlsxwriter" -B "$work/xlsx-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${XLSX_OPTIONS[@]}" >"$work/xlsx.log" 2>&1 || { tail -30 "$work/xlsx.log" >&2; exit 1; }
cmake --build "$work/xlsx-build" -j"$(nproc)" >>"$work/xlsx.log" 2>&1 || { tail -30 "$work/xlsx.log" >&2; exit 1; }
cmake --install "$work/xlsx-build" >/dev/null

echo "mingw-deps: building Qt $qt_version (about 1,060 steps)" >&2
cmake -S "$work/qtbase" -B "$work/qt-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${QT_OPTIONS[@]}" >"$work/qt.log" 2>&1 || { tail -40 "$work/qt.log" >&2; exit 1; }
grep -q 'QT_FEATURE_dynamicgl:INTERNAL=OFF' "$work/qt-build/CMakeCache.txt" ||
  { echo "mingw-deps: dynamic GL is still on" >&2; exit 1; }
cmake --build "$work/qt-build" -j"$(nproc)" >>"$work/qt.log" 2>&1 || { grep -B2 -A20 'FAILED' "$work/qt.log" | head -60 >&2; exit 1; }
cmake --install "$work/qt-build" >/dev/null

echo "qt $qt_version, libxlsxwriter $xlsx_version, built in $((SECONDS - start)) s" >"$prefix/.complete"
echo "mingw-deps: built in $((SECONDS - start)) s" >&2
echo "$prefix"
