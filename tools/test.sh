#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer configuration
# (warnings are errors in both) and runs every test in each.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

JOBS=${JOBS:-$(nproc)}

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DMIVAR_WERROR=ON "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DMIVAR_SANITIZE=ON
echo "test.sh: all configurations passed"
