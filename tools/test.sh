#!/usr/bin/env bash
# Installs what is missing, builds the normal, the address/undefined-behaviour
# sanitizer and the thread sanitizer configuration (warnings are errors in
# each) and runs every test in each, then the
# short fuzz runs, and the monitor's armhf cross build with its unit tests
# under emulation (tools/cross-test.sh; see MIVAR_CROSS below).
# Every configuration runs even when an earlier one failed: one summary line
# each at the end (tests passed and failed, time), and the exit status is
# non-zero when any failed. Each one's output is kept in build-logs/.
# Each configuration builds while the one before it is tested (see below).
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
# instruments (through a suite a quiet two-core machine is four-fifths idle):
# four run at once per core, and never fewer than sixteen. A test that keeps
# a core busier says so (PROCESSORS).
if [ -z "${TEST_JOBS:-}" ]; then
  TEST_JOBS=$((JOBS * 4))
  [ "$TEST_JOBS" -ge 16 ] || TEST_JOBS=16
fi
FUZZ_SECONDS=${MIVAR_FUZZ_SECONDS:-5}

LOGS=$PWD/build-logs
mkdir -p "$LOGS"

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
    failed=$(grep -c ' FAILED (input kept in ' "$1")
    total=$((failed + $(grep -c '^[a-z0-9_]* *executions .* ok$' "$1")))
    [ "$total" -gt 0 ] || return 0
  fi
  TOTAL_PASSED=$((TOTAL_PASSED + total - failed))
  TOTAL_FAILED=$((TOTAL_FAILED + failed))
  COUNTS="$((total - failed)) passed, $failed failed"
}

# The configurations build one after another in the background while the
# tests of the one before run: a suite leaves most of the processor idle. The
# builds run as batch work (SCHED_BATCH): their share against other work is
# the normal one, so other load on the machine does not starve them as a
# lower priority would, but a test that wakes up is not kept waiting behind
# a compiler. Each build's output is kept in build-logs/NAME-build.log; its
# exit status and time appear in build-logs/NAME-build.status when it ends.
CONFIGS=(normal asan-ubsan tsan)
[ "$FUZZ_SECONDS" = 0 ] || CONFIGS+=(fuzz)

config_dir() {
  case $1 in
    normal) echo build ;;
    asan-ubsan) echo build-asan ;;
    tsan) echo build-tsan ;;
  esac
}

build_config() {
  case $1 in
    normal) set -- "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan-ubsan) set -- "$1" -DCMAKE_BUILD_TYPE=Debug -DMIVAR_SANITIZE=ON ;;
    tsan) set -- "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVAR_TSAN=ON ;;
    fuzz) JOBS=$JOBS fuzz/run-all.sh --build-only; return ;;
  esac
  local dir
  dir=$(config_dir "$1")
  shift
  cmake -S . -B "$dir" -DMIVAR_WERROR=ON "$@" && cmake --build "$dir" -j "$JOBS"
}

rm -f "$LOGS"/*-build.status
(
  chrt --batch -p 0 "$BASHPID" >/dev/null
  for name in "${CONFIGS[@]}"; do
    start=$(date +%s)
    rc=0
    build_config "$name" > "$LOGS/$name-build.log" 2>&1 < /dev/null || rc=$?
    echo "$rc $(($(date +%s) - start))" > "$LOGS/$name-build.status.new"
    mv "$LOGS/$name-build.status.new" "$LOGS/$name-build.status"
  done
) &
builder_pid=$!

# Waits for NAME's build to end: sets BUILD_RC and BUILD_SECONDS.
wait_build() {
  local status=$LOGS/$1-build.status
  while [ ! -e "$status" ] && kill -0 "$builder_pid" 2>/dev/null; do sleep 1; done
  BUILD_RC=1
  BUILD_SECONDS=0
  [ -e "$status" ] && read -r BUILD_RC BUILD_SECONDS < "$status"
  return 0
}

# step NAME COMMAND...: waits for NAME's build (when it is one of CONFIGS),
# then runs COMMAND (its output shown and kept in build-logs/NAME.log) and
# adds NAME's summary line. A failed build leaves the tests out (they would
# run stale binaries) and shows the end of its log.
step() {
  local name=$1; shift
  local log=$LOGS/$name.log start rc=0 result times=
  BUILD_RC=0
  if [[ " ${CONFIGS[*]} " == *" $name "* ]]; then
    echo "test.sh: === $name: waiting for its build ===" >&2
    wait_build "$name"
    times="build $(minutes "$BUILD_SECONDS"), "
  fi
  COUNTS=
  if [ "$BUILD_RC" -ne 0 ]; then
    tail -n 60 "$LOGS/$name-build.log"
    echo "test.sh: $name: the build FAILED (whole log: ${LOGS#$PWD/}/$name-build.log)" >&2
    result=FAILED
    COUNTS="the build failed"
    times=${times%, }
    log=$LOGS/$name-build.log
    any_failed=1
  else
    echo "test.sh: === $name ===" >&2
    start=$(date +%s)
    "$@" 2>&1 | tee "$log" || rc=$?
    counts_of "$log"
    times="${times}tests $(minutes $(($(date +%s) - start)))"
    if [ $rc -eq 0 ]; then
      result=passed
    else
      result=FAILED
      any_failed=1
    fi
  fi
  SUMMARY+=("$(printf 'test.sh: %-10s %-6s %-28s %-28s (logs %s)' \
    "$name" "$result" "${COUNTS:-no tests ran}" "$times" "${log#$PWD/}")")
}

run_suite() { (cd "$1" && ctest --output-on-failure -j "$TEST_JOBS" --timeout 600); }

step normal run_suite build
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  step asan-ubsan run_suite build-asan
# ThreadSanitizer: the daemon's threads share globals with the receiver, the
# clock and the jobs (third-party suppressions only, each with its reason).
TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tools/tsan.supp} \
  step tsan run_suite build-tsan
# Short fuzz runs of every target (their kept inputs already ran above as
# tests); MIVAR_FUZZ_SECONDS=0 leaves them out.
if [ "$FUZZ_SECONDS" != 0 ]; then
  step fuzz fuzz/run-all.sh "$FUZZ_SECONDS"
else
  SUMMARY+=("test.sh: fuzz       left out (MIVAR_FUZZ_SECONDS=0)")
fi
wait "$builder_pid"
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
