#!/usr/bin/env bash
# Installs what is missing, builds the normal, the address/undefined-behaviour
# sanitizer and the thread sanitizer configuration (warnings are errors in
# each) and runs every test in each, then the
# short fuzz runs, and the monitor's armhf cross build with its unit tests
# under emulation (tools/cross-test.sh; see MIVAR_CROSS below).
# Root is needed (the end-to-end tests make fresh namespaces); a user with
# sudo is asked for it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "test.sh: run as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=JOBS,TEST_JOBS,MIVAR_CROSS,MIVAR_FUZZ_SECONDS "$0" "$@"
fi

tools/install-deps.sh

JOBS=${JOBS:-$(nproc)}
# Most tests wait (scaled pauses, the simulated monitor, instruments): four run
# at once per core; a test that keeps a core busier says so (PROCESSORS).
TEST_JOBS=${TEST_JOBS:-$((JOBS * 4))}

# The cross build's packages are looked for while the native configurations
# build: a package archive out of reach costs minutes of resolver time-outs,
# and a reachable one downloads meanwhile. Waited for before the cross build.
CROSS_LOG=$PWD/build-armhf-install.log
cross_pid=
case "${MIVAR_CROSS:-auto}" in
  0) ;;
  *)
    tools/install-deps.sh --armhf > "$CROSS_LOG" 2>&1 &
    cross_pid=$!
    ;;
esac
cross_packages_installed() {
  local rc=0
  wait "$cross_pid" || rc=$?
  cat "$CROSS_LOG" >&2
  return $rc
}

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DMIVAR_WERROR=ON "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$TEST_JOBS" --timeout 600)
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DMIVAR_SANITIZE=ON
# ThreadSanitizer: the daemon's threads share globals with the receiver, the
# clock and the jobs (third-party suppressions only, each with its reason).
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tools/tsan.supp} \
  build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVAR_TSAN=ON
# Short fuzz runs of every target (their kept inputs already ran above as
# tests); MIVAR_FUZZ_SECONDS=0 leaves them out.
if [ "${MIVAR_FUZZ_SECONDS:-5}" != 0 ]; then
  fuzz/run-all.sh "${MIVAR_FUZZ_SECONDS:-5}"
fi
# The cross build needs the armhf toolchain and libraries from the package
# archive. By default a machine that cannot install them (no archive in
# reach) leaves the cross build out and says so; MIVAR_CROSS=1 makes that a
# failure, MIVAR_CROSS=0 leaves the cross build out.
case "${MIVAR_CROSS:-auto}" in
  0) ;;
  1) cross_packages_installed; tools/cross-test.sh ;;
  *)
    if cross_packages_installed; then
      tools/cross-test.sh
    else
      echo "test.sh: armhf cross build LEFT OUT: its packages could not be installed (see above); MIVAR_CROSS=1 makes this a failure" >&2
    fi
    ;;
esac
echo "test.sh: all configurations passed"
