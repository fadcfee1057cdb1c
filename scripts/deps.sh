#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Skips what is already installed; runs apt through sudo when not root.
set -euo pipefail
trap 'echo "deps: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libxlsxwriter-dev zlib1g-dev
  libicu-dev  # the name fold: letter case and Unicode forms, as destinations compare names
  googletest libgtest-dev libgmock-dev
  fonts-ipafont-gothic fonts-noto-cjk
  xvfb xauth
  python3 python3-openpyxl
  # The export: xdg-open hands the file to the spreadsheet program; LibreOffice reads the written files back in the tests
  xdg-utils libreoffice-calc-nogui
  rsync hyperfine time util-linux
  openbox x11-utils libxcb1-dev qt6-translations-l10n  # the window under a real window manager; Qt's Japanese texts
  xfsprogs e2fsprogs  # loop-mounted XFS and ext4 images of the power-cut and stalled-disk tests
  libfuse3-dev fuse3  # slowfs: the slow file system the slow-disk benchmark and tests mount
  dosfstools fusefat  # the copy onto FAT32: mkfs.vfat makes the image, fusefat mounts it
  exfatprogs exfat-fuse  # the copy onto exFAT: mkfs.exfat, mounted by exfat-fuse on a loop device
  ntfs-3g  # the copy onto NTFS: mkntfs makes the image, ntfs-3g mounts it
  openssh-server openssh-client sshfs  # the copy onto a share: a test's own sshd, sshfs to it
  lintian  # the .deb is checked by it
  xdotool imagemagick  # the real Windows window under Wine: clicks and its screenshot
  clang-format  # the format check of the test command
)
if [ "${KESTRUNE_WINDOWS_TESTS:-1}" = 1 ]; then
  PACKAGES+=(g++-mingw-w64-x86-64 wine64)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
