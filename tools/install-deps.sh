#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: refreshes the package lists, then installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3
  libxml2-dev libssl-dev openssl
  libarchive-dev libudev-dev libusb-dev libcurl4-openssl-dev
  umockdev libumockdev-dev
  liblcms2-dev
  zip unzip tar gzip
  iproute2 util-linux procps
  clang libclang-rt-14-dev
  e2fsprogs
  python3-pyftpdlib
)

# The monitor's own build (tools/cross-test.sh): Debian's armhf cross compiler,
# qemu-user to run what it builds, and the :armhf development files of every
# library the tree links.
CROSS_PACKAGES=(
  crossbuild-essential-armhf qemu-user
  libsqlite3-dev:armhf libxml2-dev:armhf libssl-dev:armhf libarchive-dev:armhf
  libudev-dev:armhf libusb-0.1-4:armhf libcurl4-openssl-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf liblcms2-dev:armhf
)
# libusb-dev is not multiarch (its :armhf package would remove the build
# machine's own), so its armhf files are unpacked into the tree instead.
ARMHF_DEPS_DIR="$(cd "$(dirname "$0")/.." && pwd)/build-armhf-deps"

WANT_ARMHF=0
if [ "${1:-}" = "--armhf" ]; then WANT_ARMHF=1; fi

AS_ROOT=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: run as root, or install sudo" >&2
    exit 1
  fi
  AS_ROOT=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

wanted=("${PACKAGES[@]}")
if [ "$WANT_ARMHF" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    "${AS_ROOT[@]}" dpkg --add-architecture armhf
  fi
  wanted+=("${CROSS_PACKAGES[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
else
  "${AS_ROOT[@]}" apt-get update
  "${AS_ROOT[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "$WANT_ARMHF" = 1 ] && [ ! -f "$ARMHF_DEPS_DIR/.libusb-dev" ]; then
  rm -rf "$ARMHF_DEPS_DIR"
  mkdir -p "$ARMHF_DEPS_DIR/deb"
  # Kept in apt's own cache once fetched, so a fresh checkout needs no download.
  cache=/var/cache/apt/archives
  deb=$(ls "$cache"/libusb-dev_*_armhf.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    (cd "$ARMHF_DEPS_DIR/deb" && apt-get download libusb-dev:armhf)
    deb=$(ls "$ARMHF_DEPS_DIR"/deb/libusb-dev_*_armhf.deb | head -1)
    "${AS_ROOT[@]}" cp "$deb" "$cache/" || true
  fi
  dpkg-deb -x "$deb" "$ARMHF_DEPS_DIR"
  lib="$ARMHF_DEPS_DIR/usr/lib/arm-linux-gnueabihf"
  # Point the package's .pc file and library link at the unpacked copy.
  sed -i "s|^prefix=.*|prefix=$ARMHF_DEPS_DIR/usr|" "$lib/pkgconfig/libusb.pc"
  rm -f "$lib/libusb.so"
  ln -s /usr/lib/arm-linux-gnueabihf/libusb-0.1.so.4 "$lib/libusb.so"
  touch "$ARMHF_DEPS_DIR/.libusb-dev"
fi
