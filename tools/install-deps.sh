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

# The package manager may be busy with another install: apt waits for it up to
# LOCK_WAIT seconds instead of failing. An archive that does not answer is
# given up: each connection or read of apt's waits APT_TIMEOUT seconds and is
# tried once more, package lists that could not all be fetched end the run
# (apt-get update alone would go on with the old ones and then wait in the
# downloads), and each step that downloads ends after NET_LIMIT seconds.
# Nothing is unpacked before every package is in apt's cache, so a download
# cut short leaves the system as it was.
LOCK_WAIT=600
APT_TIMEOUT=15
NET_LIMIT=600
APT_OPTIONS=(
  -o Acquire::Retries=1
  -o Acquire::http::Timeout=$APT_TIMEOUT -o Acquire::https::Timeout=$APT_TIMEOUT
  -o Acquire::ftp::Timeout=$APT_TIMEOUT
)

# apt_get LIMIT ARGS...: apt-get ARGS with those options, ended after LIMIT
# seconds (0: no end). apt-get waits for dpkg's lock itself
# (DPkg::Lock::Timeout) but fails at once on the package lists' lock (another
# apt-get update): that failure is tried again until the lock wait is over.
apt_get() {
  local limit=$1 rc log left
  shift
  local bound=()
  [ "$limit" = 0 ] || bound=(timeout "$limit")
  local end=$((SECONDS + LOCK_WAIT))
  log=$(mktemp)
  while :; do
    left=$((end - SECONDS))
    [ "$left" -gt 0 ] || left=1
    rc=0
    "${AS_ROOT[@]}" "${bound[@]}" apt-get -o DPkg::Lock::Timeout="$left" "${APT_OPTIONS[@]}" "$@" 2>&1 |
      tee "$log" || rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ] && [ "$SECONDS" -lt "$end" ] && grep -q '^E: Could not get lock' "$log"; then
      echo "install-deps: the package manager is busy; trying again" >&2
      sleep 10
      continue
    fi
    break
  done
  rm -f "$log"
  if [ "$rc" -eq 124 ]; then
    echo "install-deps: apt-get $1 was given up after $limit s: the package archive does not answer" >&2
  fi
  return "$rc"
}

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
  apt_get "$NET_LIMIT" update --error-on=any ||
    { echo "install-deps: the package lists could not be fetched: the package archive is out of reach" >&2; exit 1; }
  apt_get "$NET_LIMIT" install -y --no-install-recommends --download-only "${missing[@]}"
  apt_get 0 install -y --no-install-recommends "${missing[@]}"
fi

if [ "$WANT_ARMHF" = 1 ] && [ ! -f "$ARMHF_DEPS_DIR/.libusb-dev" ]; then
  rm -rf "$ARMHF_DEPS_DIR"
  mkdir -p "$ARMHF_DEPS_DIR/deb"
  # Kept in apt's own cache once fetched, so a fresh checkout needs no download.
  cache=/var/cache/apt/archives
  deb=$(ls "$cache"/libusb-dev_*_armhf.deb 2>/dev/null | head -1 || true)
  if [ -z "$deb" ]; then
    (cd "$ARMHF_DEPS_DIR/deb" && AS_ROOT=() && apt_get "$NET_LIMIT" download libusb-dev:armhf)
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
