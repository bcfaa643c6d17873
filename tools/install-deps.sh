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
  clang libclang-rt-14-dev clang-format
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

# tools/install-deps.sh [--armhf] [--limit SECONDS]
#   --armhf          the cross build's packages too, in the same transaction
#   --limit SECONDS  every download of the run ends within SECONDS (the
#                    unpacking, which starts only once all is fetched, is
#                    never cut short)
WANT_ARMHF=0
RUN_LIMIT=0
while [ $# -gt 0 ]; do
  case "$1" in
    --armhf) WANT_ARMHF=1; shift ;;
    --limit)
      [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "install-deps: --limit takes a number of seconds" >&2; exit 2; }
      RUN_LIMIT=$2; shift 2 ;;
    *) echo "usage: tools/install-deps.sh [--armhf] [--limit SECONDS]" >&2; exit 2 ;;
  esac
done
RUN_END=0
[ "$RUN_LIMIT" = 0 ] || RUN_END=$((SECONDS + RUN_LIMIT))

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
# downloads), and each step that downloads ends after NET_LIMIT seconds (or
# at --limit). Within that bound a step that failed on the network (a name
# that did not resolve, a connection or a download that failed) is tried
# again, up to FETCH_TRIES times in all, FETCH_PAUSE seconds apart: a passing
# hiccup of the archive costs a pause, not the run.
# Nothing is unpacked before every package is in apt's cache (or, for
# libusb-dev:armhf, in the tree), so a download cut short leaves the system
# as it was, and the one transaction that changes it runs last.
LOCK_WAIT=600
APT_TIMEOUT=15
NET_LIMIT=600
FETCH_TRIES=4
FETCH_PAUSE=20
APT_OPTIONS=(
  -o Acquire::Retries=1
  -o "Acquire::http::Timeout=$APT_TIMEOUT" -o "Acquire::https::Timeout=$APT_TIMEOUT"
  -o "Acquire::ftp::Timeout=$APT_TIMEOUT"
)
# apt's words for a failure of the network or the archive, not of the
# request itself (an unknown package, unmet dependencies).
NET_FAILURE='Temporary failure resolving|Could not resolve|Failed to fetch|Unable to fetch some archives|Some index files failed to download|Could not connect to|Unable to connect to|Connection failed|Connection timed out|Hash Sum mismatch|File has unexpected size'

# apt_get LIMIT ARGS...: apt-get ARGS with those options. LIMIT 0: no end
# (the unpacking); else a step that downloads, ended after LIMIT seconds or
# at the run's --limit, whichever comes first, and tried again on a network
# failure while that bound leaves room. apt-get waits for dpkg's lock itself
# (DPkg::Lock::Timeout) but fails at once on the package lists' lock (another
# apt-get update): that failure is tried again until the lock wait is over,
# and the step's bound starts anew once the lock is free. APT_AS_USER=1 runs
# it as the calling user.
apt_get() {
  local limit=$1 rc log left try=1 step_end=0 step_start=$SECONDS
  shift
  local lock_end=$((SECONDS + LOCK_WAIT)) runner=("${AS_ROOT[@]}")
  [ "${APT_AS_USER:-0}" = 0 ] || runner=()
  step_bound() {
    [ "$limit" != 0 ] || return 0
    step_start=$SECONDS
    step_end=$((SECONDS + limit))
    [ "$RUN_END" = 0 ] || [ "$step_end" -le "$RUN_END" ] || step_end=$RUN_END
  }
  step_bound
  log=$(mktemp)
  while :; do
    local bound=()
    if [ "$step_end" != 0 ]; then
      left=$((step_end - SECONDS))
      if [ "$left" -le 0 ]; then rc=124; break; fi
      bound=(timeout "$left")
    fi
    left=$((lock_end - SECONDS))
    [ "$left" -gt 0 ] || left=1
    rc=0
    "${runner[@]}" "${bound[@]}" apt-get -o DPkg::Lock::Timeout="$left" "${APT_OPTIONS[@]}" "$@" 2>&1 |
      tee "$log" || rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ] && [ "$SECONDS" -lt "$lock_end" ] && grep -q '^E: Could not get lock' "$log"; then
      echo "install-deps: the package manager is busy; trying again" >&2
      sleep 10
      step_bound
      continue
    fi
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && [ "$step_end" != 0 ] && [ "$try" -lt "$FETCH_TRIES" ] &&
       [ $((SECONDS + FETCH_PAUSE)) -lt "$step_end" ] && grep -qE "$NET_FAILURE" "$log"; then
      try=$((try + 1))
      echo "install-deps: apt-get $1 failed on the network; trying again in $FETCH_PAUSE s (try $try of $FETCH_TRIES)" >&2
      sleep "$FETCH_PAUSE"
      continue
    fi
    break
  done
  rm -f "$log"
  if [ "$rc" -eq 124 ]; then
    echo "install-deps: apt-get $1 was given up after $((SECONDS - step_start)) s, its time limit: the package archive does not answer" >&2
  fi
  return "$rc"
}

# first_file PATTERN: the first file the pattern names (nothing when none).
first_file() {
  local files
  files=$(compgen -G "$1" || true)
  printf '%s' "${files%%$'\n'*}"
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

# libusb-dev:armhf is fetched with the rest, before anything is unpacked, and
# kept in the tree at once (an install may empty apt's cache): from apt's own
# cache, where a first run leaves it, else from the archive.
cache=/var/cache/apt/archives
staged=$ARMHF_DEPS_DIR.new
libusb_deb=
want_libusb=0
if [ "$WANT_ARMHF" = 1 ] && [ ! -f "$ARMHF_DEPS_DIR/.libusb-dev" ]; then
  want_libusb=1
  rm -rf "$staged"
  mkdir -p "$staged/deb"
  cached=$(first_file "$cache/libusb-dev_*_armhf.deb")
  if [ -n "$cached" ]; then
    cp "$cached" "$staged/deb/"
    libusb_deb=$staged/deb/$(basename "$cached")
  fi
fi

if [ "${#missing[@]}" -eq 0 ] && { [ "$want_libusb" = 0 ] || [ -n "$libusb_deb" ]; }; then
  echo "install-deps: all packages present"
else
  apt_get "$NET_LIMIT" update --error-on=any ||
    { echo "install-deps: the package lists could not be fetched: the package archive is out of reach" >&2; exit 1; }
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "install-deps: fetching ${#missing[@]} packages and what they need: ${missing[*]}"
    apt_get "$NET_LIMIT" install -y --no-install-recommends --download-only "${missing[@]}" ||
      { echo "install-deps: the packages could not all be fetched; nothing was installed" >&2; exit 1; }
  fi
  if [ "$want_libusb" = 1 ] && [ -z "$libusb_deb" ]; then
    # apt-get download writes where it runs: as the user who runs this.
    (cd "$staged/deb" && APT_AS_USER=1 apt_get "$NET_LIMIT" download libusb-dev:armhf) ||
      { echo "install-deps: libusb-dev:armhf could not be fetched; nothing was installed" >&2; exit 1; }
    libusb_deb=$(first_file "$staged/deb/libusb-dev_*_armhf.deb")
    [ -n "$libusb_deb" ] || { echo "install-deps: apt-get download left no libusb-dev armhf package" >&2; exit 1; }
  fi
  if [ "${#missing[@]}" -gt 0 ]; then
    # The one change to the system's packages, from apt's cache: the native
    # upgrades the :armhf packages need (their versions must match) are made
    # here too.
    echo "install-deps: installing ${#missing[@]} packages and what they need"
    apt_get 0 install -y --no-install-recommends "${missing[@]}"
  fi
fi

if [ "$want_libusb" = 1 ]; then
  # Kept in apt's own cache too, so a fresh checkout needs no download.
  [ -f "$cache/$(basename "$libusb_deb")" ] || "${AS_ROOT[@]}" cp "$libusb_deb" "$cache/" || true
  rm -rf "$ARMHF_DEPS_DIR"
  mv "$staged" "$ARMHF_DEPS_DIR"
  dpkg-deb -x "$ARMHF_DEPS_DIR/deb/$(basename "$libusb_deb")" "$ARMHF_DEPS_DIR"
  lib="$ARMHF_DEPS_DIR/usr/lib/arm-linux-gnueabihf"
  # Point the package's .pc file and library link at the unpacked copy.
  sed -i "s|^prefix=.*|prefix=$ARMHF_DEPS_DIR/usr|" "$lib/pkgconfig/libusb.pc"
  rm -f "$lib/libusb.so"
  ln -s /usr/lib/arm-linux-gnueabihf/libusb-0.1.so.4 "$lib/libusb.so"
  touch "$ARMHF_DEPS_DIR/.libusb-dev"
fi
