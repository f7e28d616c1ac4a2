#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing and running Pixmerel needs.
# Does nothing when all of them are present.
# Usage: scripts/install-deps.sh [--sanitize]
#   --sanitize  also clang and its fuzzer runtime, for the sanitizer and fuzz runs
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev
  qt6-translations-l10n
  libopencv-dev
  libtiff-dev
  libpoppler-cpp-dev libpoppler-private-dev
  libheif-dev
  libzbar-dev
  nlohmann-json3-dev
  libzip-dev zip unzip
  libcurl4-openssl-dev ca-certificates openssl
  libqrencode-dev
  libxlsxwriter-dev
  zlib1g-dev
  fonts-dejavu-core
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  poppler-utils
  dpkg-dev desktop-file-utils appstream
  python3
)

if [ "${1:-}" = "--sanitize" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "install-deps: these packages are missing and this user is not root:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "install-deps: run as root: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
