#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs
# each for SECONDS, from its seed corpus. One line per target: name,
# executions, executions per second, coverage. Exits non-zero on any crash,
# leak, time-out or undefined behaviour; the input is kept in
# build-fuzz/artifacts/<target>/ (copy it to fuzz/crashes/<target>/ with the fix,
# where the normal builds replay it as a test).
#   fuzz/run-all.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:?usage: fuzz/run-all.sh SECONDS}
JOBS=${JOBS:-$(nproc)}

tools/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVAR_FUZZ=ON -DMIVAR_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz_all

# One target per core at a time: each is busy for its SECONDS, so on N cores
# the runs take about SECONDS x targets / N. The lines come in the targets'
# order once all have run.
run_one() {
  local target=$1 work=build-fuzz/work/$1 artifacts=build-fuzz/artifacts/$1 log=build-fuzz/$1.log result
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  cp -r fuzz/corpus/$target/. "$work/"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
     build-fuzz/fuzz/fuzz_$target "$work" -max_total_time="$SECONDS_EACH" -timeout=10 \
       -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED (input kept in $artifacts/, log $log)"
  fi
  local execs rate cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-20s executions %-10s per second %-8s coverage %-6s %s\n' \
    "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$result" > "build-fuzz/$target.result"
}

targets=$(cat build-fuzz/fuzz/targets.txt)
running=0
for target in $targets; do
  rm -f "build-fuzz/$target.result"
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
wait

status=0
for target in $targets; do
  if [ -f "build-fuzz/$target.result" ]; then
    cat "build-fuzz/$target.result"
    grep -q ' ok$' "build-fuzz/$target.result" || status=1
  else
    printf '%-20s FAILED (no result; log build-fuzz/%s.log)\n' "$target" "$target"
    status=1
  fi
done
exit $status
