#!/usr/bin/env bash
# Installs what is missing, builds the normal, the address/undefined-behaviour
# sanitizer and the thread sanitizer configuration (warnings are errors in
# each) and runs every test in each, then the
# short fuzz runs, and the monitor's armhf cross build with its unit tests
# under emulation (tools/cross-test.sh; see MIVAR_CROSS below).
# Every configuration runs even when an earlier one failed: one summary line
# each at the end (tests passed and failed, time), and the exit status is
# non-zero when any failed. Each one's output is kept in build-logs/.
# Root is needed (the end-to-end tests make fresh namespaces); a user with
# sudo is asked for it.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "test.sh: run as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=JOBS,TEST_JOBS,MIVAR_CROSS,MIVAR_FUZZ_SECONDS "$0" "$@"
fi

RUN_START=$(date +%s)
JOBS=${JOBS:-$(nproc)}
# Most tests wait on their scaled pauses, the simulated monitor and the
# instruments: four run at once per core, and never fewer than sixteen. A
# test that keeps a core busier says so (PROCESSORS).
if [ -z "${TEST_JOBS:-}" ]; then
  TEST_JOBS=$((JOBS * 4))
  [ "$TEST_JOBS" -ge 16 ] || TEST_JOBS=16
fi

export JOBS TEST_JOBS  # the cross build (tools/cross-test.sh) runs by the same counts
LOGS=$PWD/build-logs
mkdir -p "$LOGS"

# Every package of the run, the native ones and the cross build's, is
# installed here, before anything builds, in one apt transaction
# (tools/install-deps.sh --armhf): an :armhf development package needs its
# native counterpart at its own version, so installing it may upgrade the
# native C library and headers, which must not change under a running
# compile. Nothing is unpacked before every package is fetched. A package
# archive out of reach is given up within minutes (apt's time-outs, a few
# tries of a failed download); whatever else holds the step, its downloads
# end after CROSS_INSTALL_LIMIT seconds. The cross build is then left out,
# and the native packages alone are looked for (they are usually present).
CROSS_LOG=build-armhf-install.log
CROSS_INSTALL_LIMIT=1800
cross_installed=0
case "${MIVAR_CROSS:-auto}" in
  0) ;;
  *)
    tools/install-deps.sh --armhf --limit "$CROSS_INSTALL_LIMIT" 2>&1 | tee "$CROSS_LOG" && cross_installed=1
    ;;
esac
if [ "$cross_installed" = 0 ]; then
  tools/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }
fi
echo "test.sh: every package is installed; nothing installs from here on" >&2
cross_packages_installed() {
  [ "$cross_installed" = 1 ] && return 0
  [ "${MIVAR_CROSS:-auto}" = 0 ] || echo "test.sh: the armhf packages' install: see $CROSS_LOG" >&2
  return 1
}

. tools/test-summary.sh

# step NAME COMMAND...: runs one configuration (its output shown and kept in
# build-logs/NAME.log) and adds its summary lines (tools/test-summary.sh).
step() {
  local name=$1; shift
  local log=$LOGS/$name.log start rc=0
  echo "test.sh: === $name ===" >&2
  start=$(date +%s)
  "$@" 2>&1 | tee "$log" || rc=$?
  summarise "$name" "$rc" "$log" $(($(date +%s) - start))
}

# Later steps run after a failed one; within a step, a failed build leaves
# its tests out (they would run stale binaries). The native configurations
# link with gold (binutils, like the default linker): their eighty links take
# a third of the default linker's time.
LINK_FLAGS=()
for kind in EXE SHARED MODULE; do LINK_FLAGS+=("-DCMAKE_${kind}_LINKER_FLAGS=-fuse-ld=gold"); done
build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DMIVAR_WERROR=ON "${LINK_FLAGS[@]}" "$@" &&
    cmake --build "$dir" -j "$JOBS" &&
    (cd "$dir" && ctest --output-on-failure -j "$TEST_JOBS" --timeout 600)
}

step normal build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  step asan-ubsan build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DMIVAR_SANITIZE=ON
# ThreadSanitizer: the daemon's threads share globals with the receiver, the
# clock and the jobs (third-party suppressions only, each with its reason).
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tools/tsan.supp} \
  step tsan build_and_test build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVAR_TSAN=ON
# Short fuzz runs of every target (their kept inputs already ran above as
# tests); MIVAR_FUZZ_SECONDS=0 leaves them out.
if [ "${MIVAR_FUZZ_SECONDS:-5}" != 0 ]; then
  step fuzz fuzz/run-all.sh "${MIVAR_FUZZ_SECONDS:-5}"
else
  SUMMARY+=("test.sh: fuzz       left out (MIVAR_FUZZ_SECONDS=0)")
fi
# The cross build needs the armhf toolchain and libraries from the package
# archive. By default a machine that cannot install them (no archive in
# reach) leaves the cross build out and says so; MIVAR_CROSS=1 makes that a
# failure, MIVAR_CROSS=0 leaves the cross build out.
case "${MIVAR_CROSS:-auto}" in
  0) SUMMARY+=("test.sh: armhf      left out (MIVAR_CROSS=0)") ;;
  1)
    if cross_packages_installed; then
      step armhf tools/cross-test.sh
    else
      SUMMARY+=("test.sh: armhf      FAILED: its packages could not be installed (see $CROSS_LOG)")
      FAILED_IN=0 config_failed
    fi
    ;;
  *)
    if cross_packages_installed; then
      step armhf tools/cross-test.sh
    else
      echo "test.sh: armhf cross build LEFT OUT: its packages could not be installed (see $CROSS_LOG); MIVAR_CROSS=1 makes this a failure" >&2
      SUMMARY+=("test.sh: armhf      LEFT OUT: its packages could not be installed; MIVAR_CROSS=1 makes this a failure")
    fi
    ;;
esac

print_summary
