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
  e2fsprogs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
