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
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "test.sh: run as root, or install sudo" >&2; exit 1; }
  exec sudo --preserve-env=JOBS,TEST_JOBS,MIVAR_CROSS,MIVAR_FUZZ_SECONDS "$0" "$@"
fi

RUN_START=$(date +%s)
tools/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }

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

# The cross build's packages are looked for while the native configurations
# build: a package archive out of reach costs minutes of resolver time-outs,
# and a reachable one downloads meanwhile. Waited for before the cross build.
# apt's own time-outs give up an archive that does not answer within minutes
# (tools/install-deps.sh); whatever else holds the step, it ends after
# CROSS_INSTALL_LIMIT seconds, and the cross build is then left out.
CROSS_LOG=$PWD/build-armhf-install.log
CROSS_INSTALL_LIMIT=1800
cross_pid=
case "${MIVAR_CROSS:-auto}" in
  0) ;;
  *)
    timeout "$CROSS_INSTALL_LIMIT" tools/install-deps.sh --armhf > "$CROSS_LOG" 2>&1 &
    cross_pid=$!
    ;;
esac
cross_packages_installed() {
  local rc=0
  wait "$cross_pid" || rc=$?
  cat "$CROSS_LOG" >&2
  [ $rc -ne 124 ] || echo "test.sh: the armhf packages were not installed within $((CROSS_INSTALL_LIMIT / 60)) minutes" >&2
  return $rc
}

SUMMARY=()
any_failed=0

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

TOTAL_PASSED=0
TOTAL_FAILED=0

# Sets COUNTS to a log's count as "P passed, F failed" (empty when nothing
# ran) and adds it to the totals: ctest's closing line ("N% tests passed,
# F tests failed out of T"), else the fuzz runs' line per target.
counts_of() {
  local line failed total
  COUNTS=
  line=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$1" | tail -1)
  if [ -n "$line" ]; then
    read -r failed total <<<"$line"
  else
    failed=$(grep -c '^[a-z0-9_]* .*FAILED (' "$1")  # fuzz/run-all.sh's lines
    total=$((failed + $(grep -c '^[a-z0-9_]* *executions .* ok$' "$1")))
    [ "$total" -gt 0 ] || return 0
  fi
  TOTAL_PASSED=$((TOTAL_PASSED + total - failed))
  TOTAL_FAILED=$((TOTAL_FAILED + failed))
  COUNTS="$((total - failed)) passed, $failed failed"
}

# step NAME COMMAND...: runs one configuration (its output shown and kept in
# build-logs/NAME.log) and adds its summary line.
step() {
  local name=$1; shift
  local log=$LOGS/$name.log start rc=0 result
  echo "test.sh: === $name ===" >&2
  start=$(date +%s)
  "$@" 2>&1 | tee "$log" || rc=$?
  counts_of "$log"
  if [ $rc -eq 0 ]; then
    result=passed
  else
    result=FAILED
    any_failed=1
  fi
  SUMMARY+=("$(printf 'test.sh: %-10s %-6s %-28s %s   (log %s)' \
    "$name" "$result" "${COUNTS:-no tests ran}" "$(minutes $(($(date +%s) - start)))" "${log#$PWD/}")")
  # The failed tests by name, under their configuration's line (ctest's list
  # at the end of its run, the fuzz targets' own lines).
  local failed
  while IFS= read -r failed; do
    SUMMARY+=("test.sh:     $failed")
  done < <(sed -n '/^The following tests FAILED:$/,/^[^[:space:]]/s/^[[:space:]]\{1,\}[0-9]\{1,\} - \(.*\)$/\1/p' "$log"
           [ "$name" != fuzz ] || grep '^[a-z0-9_]* .*FAILED (' "$log")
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
      SUMMARY+=("test.sh: armhf      FAILED: its packages could not be installed (see above)")
      any_failed=1
    fi
    ;;
  *)
    if cross_packages_installed; then
      step armhf tools/cross-test.sh
    else
      echo "test.sh: armhf cross build LEFT OUT: its packages could not be installed (see above); MIVAR_CROSS=1 makes this a failure" >&2
      SUMMARY+=("test.sh: armhf      LEFT OUT: its packages could not be installed; MIVAR_CROSS=1 makes this a failure")
    fi
    ;;
esac

echo
printf '%s\n' "${SUMMARY[@]}"
echo "test.sh: $(minutes $(($(date +%s) - RUN_START))) in all"
if [ $any_failed -ne 0 ]; then
  echo "test.sh: FAILED (see the lines above)"
else
  echo "test.sh: all configurations passed"
fi
echo "total: $TOTAL_PASSED passed, $TOTAL_FAILED failed"
exit $any_failed
