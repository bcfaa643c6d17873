#!/usr/bin/env bash
# The closing summary of tools/test.sh (tools/test-summary.sh) read from logs
# of our own: a passed run, failed tests, a compile error in a system header,
# a link error, a configuration error, a fuzz crash and a failure with no
# compiler error, each judged by the lines a reader sees.
#   tests/tools/test_summary.sh SOURCE_DIR
# shellcheck source-path=SCRIPTDIR/../..
set -uo pipefail
SOURCE_DIR=${1:?usage: test_summary.sh SOURCE_DIR}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build-logs"
cd "$work" || exit 1

failures=0
# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  else
    printf 'ok   %s\n' "$1"
  fi
}

# fresh: a new summary, as at the start of a run.
fresh() {
  # shellcheck source=tools/test-summary.sh
  . "$SOURCE_DIR/tools/test-summary.sh"
  RUN_START=$(date +%s)  # read by print_summary
  export RUN_START
}

# A ctest run that passed.
cat > build-logs/normal.log <<'EOF'
-- Configuring done
[100%] Built target test_daemon
Test project /src/build
      Start  1: Engine.StartsUp
  1/12 Test  #1: Engine.StartsUp ..................   Passed    0.10 sec
100% tests passed, 0 tests failed out of 12

Total Test time (real) =   1.00 sec
EOF

# A ctest run with two failed tests.
cat > build-logs/tsan.log <<'EOF'
Test project /src/build-tsan
97% tests passed, 2 tests failed out of 70

Total Test time (real) =  10.00 sec

The following tests FAILED:
	 13 - Engine.SetsLuminance (Failed)
	 40 - LutTransfer.Upload/Gamma22 (Timeout)
Errors while running CTest
EOF

# A compile that failed inside a system header, as a native upgrade under a
# running build leaves it: the error is line 6.
cat > build-logs/asan-ubsan.log <<'EOF'
-- Configuring done
-- Generating done
[ 10%] Building CXX object daemon/CMakeFiles/mivardaemon.dir/engine/MIVArFirmwareGlobals.cpp.o
In file included from /usr/include/c++/12/mutex:43,
                 from /src/daemon/engine/MIVArFirmwareGlobals.cpp:3:
/usr/include/c++/12/bits/std_mutex.h:190:5: error: cannot convert '<brace-enclosed initializer list>' to 'unsigned int'
/src/daemon/engine/MIVArCertificates.cpp:9:1: error: expected ';' before '}' token
make[2]: *** [daemon/CMakeFiles/mivardaemon.dir/build.make:76: daemon/CMakeFiles/mivardaemon.dir/engine/MIVArFirmwareGlobals.cpp.o] Error 1
make[1]: *** [CMakeFiles/Makefile2:300: daemon/CMakeFiles/mivardaemon.dir/all] Error 2
make: *** [Makefile:146: all] Error 2
EOF

# The fuzz runs: one target crashed.
cat > build-logs/fuzz.log <<'EOF'
queue_record         executions 81234      per second 16246    coverage 812    ok
lut_packet           executions 5000       per second 1000     coverage 400    FAILED (input kept in build-fuzz/artifacts/lut_packet/, log build-fuzz/lut_packet.log)
settings_row         executions 90000      per second 18000    coverage 900    ok
EOF

fresh
summarise normal 0 "$PWD/build-logs/normal.log" 361
summarise asan-ubsan 2 "$PWD/build-logs/asan-ubsan.log" 130
summarise tsan 8 "$PWD/build-logs/tsan.log" 600
summarise fuzz 1 "$PWD/build-logs/fuzz.log" 65
expect "a passed run: its count and its log" \
  "test.sh: normal     passed 12 passed, 0 failed          6m01s   (log build-logs/normal.log)" "${SUMMARY[0]}"
expect "a failed compile is a build failure at the first compiler error's line" \
  "test.sh: asan-ubsan: build FAILED, see build-logs/asan-ubsan.log line 6   (2m10s)" "${SUMMARY[1]}"
expect "the first compiler error is printed under it" \
  "test.sh:     /usr/include/c++/12/bits/std_mutex.h:190:5: error: cannot convert '<brace-enclosed initializer list>' to 'unsigned int'" "${SUMMARY[2]}"
expect "failed tests: the count" \
  "test.sh: tsan       FAILED 68 passed, 2 failed          10m00s   (log build-logs/tsan.log)" "${SUMMARY[3]}"
expect "failed tests: each by name" \
  "test.sh:     Engine.SetsLuminance (Failed)|test.sh:     LutTransfer.Upload/Gamma22 (Timeout)" "${SUMMARY[4]}|${SUMMARY[5]}"
expect "fuzz: the targets counted, the crashed one named" \
  "test.sh: fuzz       FAILED 2 passed, 1 failed           1m05s   (log build-logs/fuzz.log)|test.sh:     lut_packet           executions 5000       per second 1000     coverage 400    FAILED (input kept in build-fuzz/artifacts/lut_packet/, log build-fuzz/lut_packet.log)" \
  "${SUMMARY[6]}|${SUMMARY[7]}"
expect "no more lines" 8 "${#SUMMARY[@]}"
closing=$(print_summary); rc=$?
expect "the run failed" 1 "$rc"
expect "the totals count the failed build as one failure" \
  "test.sh: FAILED (see the lines above)|total: 82 passed, 4 failed" \
  "$(printf '%s\n' "$closing" | tail -n 2 | paste -sd '|')"

# A link error, a configuration error, a failure with no compiler error.
cat > build-logs/link.log <<'EOF'
[ 99%] Linking CXX executable test_daemon
/usr/bin/ld.gold: error: cannot find -lmivardaemon
/src/tests/daemon/EngineTest.cpp:12: error: undefined reference to 'mivar::Engine::Start()'
collect2: error: ld returned 1 exit status
EOF
cat > build-logs/configure.log <<'EOF'
-- The CXX compiler identification is GNU 12.2.0
CMake Error at tests/CMakeLists.txt:38 (pkg_check_modules):
  A required package was not found
-- Configuring incomplete, errors occurred!
EOF
cat > build-logs/armhf.log <<'EOF'
cross-test: preparing
binfmt_misc: permission denied
EOF
fresh
summarise link 2 "$PWD/build-logs/link.log" 5
summarise configure 1 "$PWD/build-logs/configure.log" 3
summarise armhf 1 "$PWD/build-logs/armhf.log" 1
expect "a link error: the linker's line" \
  "test.sh: link: build FAILED, see build-logs/link.log line 2   (0m05s)|test.sh:     /usr/bin/ld.gold: error: cannot find -lmivardaemon" \
  "${SUMMARY[0]}|${SUMMARY[1]}"
expect "a configuration error: CMake's line" \
  "test.sh: configure: build FAILED, see build-logs/configure.log line 2   (0m03s)|test.sh:     CMake Error at tests/CMakeLists.txt:38 (pkg_check_modules):" \
  "${SUMMARY[2]}|${SUMMARY[3]}"
expect "no compiler error: the log's last line" \
  "test.sh: armhf: FAILED before any test ran, see build-logs/armhf.log line 2   (0m01s)|test.sh:     binfmt_misc: permission denied" \
  "${SUMMARY[4]}|${SUMMARY[5]}"
closing=$(print_summary)
expect "each counts as a failure" "total: 0 passed, 3 failed" "$(printf '%s\n' "$closing" | tail -n 1)"

# A configuration left out by a failed package install counts as a failure.
fresh
summarise normal 0 "$PWD/build-logs/normal.log" 1
FAILED_IN=0 config_failed
closing=$(print_summary); rc=$?
expect "a failure with no log counts as one" "1|total: 12 passed, 1 failed" "$rc|$(printf '%s\n' "$closing" | tail -n 1)"

# A run that passed.
fresh
summarise normal 0 "$PWD/build-logs/normal.log" 1
closing=$(print_summary); rc=$?
expect "a passed run" "0|test.sh: all configurations passed|total: 12 passed, 0 failed" \
  "$rc|$(printf '%s\n' "$closing" | tail -n 2 | paste -sd '|')"

if [ "$failures" -ne 0 ]; then
  echo "$failures of the summary's checks failed"
  exit 1
fi
echo "the summary's checks passed"
