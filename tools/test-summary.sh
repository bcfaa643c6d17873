# shellcheck shell=bash
# The closing summary of tools/test.sh, sourced by it (and by its own test,
# tests/tools/test_summary.sh): one line per configuration, the failed tests
# or the first compiler error under it, and the totals.
#
# A configuration that failed always counts as at least one failure in the
# totals: a build that failed ran no test, and "0 failed" under a failed run
# would read as a pass.

SUMMARY=()
any_failed=0
TOTAL_PASSED=0
TOTAL_FAILED=0

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# Sets COUNTS to a log's count as "P passed, F failed" (empty when nothing
# ran) and FAILED_IN to F, and adds them to the totals: ctest's closing line
# ("N% tests passed, F tests failed out of T"), else the fuzz runs' line per
# target.
counts_of() {
  local line failed total
  COUNTS=
  FAILED_IN=0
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
  FAILED_IN=$failed
  COUNTS="$((total - failed)) passed, $failed failed"
}

# Prints "LINE:TEXT" of a log's first error of the compiler, the linker or
# CMake (nothing when it holds none): GCC's and Clang's "FILE:LINE[:COL]:
# [fatal] error:", the linkers' and collect2's "...: error:", "undefined
# reference to", and "CMake Error". Make's and ninja's own lines that name
# the failed object come after the compiler's and are left alone.
first_build_error() {
  grep -n -m1 -E '(^|: )(fatal )?error: |undefined reference to |^CMake Error' "$1" || true
}

# config_failed: marks the run failed, and counts the configuration as one
# failure when its own count held none.
config_failed() {
  any_failed=1
  [ "${FAILED_IN:-0}" -gt 0 ] || TOTAL_FAILED=$((TOTAL_FAILED + 1))
}

# summarise NAME RC LOG SECONDS: adds a configuration's lines to SUMMARY and
# its counts to the totals, from its exit status and its log.
#   passed, or tests failed: "NAME passed|FAILED P passed, F failed TIME (log)"
#     and the failed tests by name;
#   failed before any test ran: "NAME: build FAILED, see LOG line N" and that
#     line, the first compiler error (or the log's last line, when it holds
#     no compiler error).
summarise() {
  local name=$1 rc=$2 log=$3 elapsed=$4 shown result where text
  shown=${log#"$PWD"/}
  counts_of "$log"
  if [ "$rc" -ne 0 ] && [ -z "$COUNTS" ]; then
    where=$(first_build_error "$log")
    if [ -n "$where" ]; then
      result="build FAILED"
    else
      result="FAILED before any test ran"
      where="$(wc -l < "$log"):$(tail -n 1 "$log")"
    fi
    text=${where#*:}
    [ "${#text}" -le 300 ] || text="${text:0:300}..."
    SUMMARY+=("test.sh: $name: $result, see $shown line ${where%%:*}   ($(minutes "$elapsed"))")
    SUMMARY+=("test.sh:     $text")
    config_failed
    return
  fi
  if [ "$rc" -eq 0 ]; then
    result=passed
  else
    result=FAILED
    config_failed
  fi
  SUMMARY+=("$(printf 'test.sh: %-10s %-6s %-28s %s   (log %s)' \
    "$name" "$result" "${COUNTS:-no tests ran}" "$(minutes "$elapsed")" "$shown")")
  # The failed tests by name, under their configuration's line (ctest's list
  # at the end of its run, the fuzz targets' own lines).
  local failed
  while IFS= read -r failed; do
    SUMMARY+=("test.sh:     $failed")
  done < <(sed -n '/^The following tests FAILED:$/,/^[^[:space:]]/s/^[[:space:]]\{1,\}[0-9]\{1,\} - \(.*\)$/\1/p' "$log"
           [ "$name" != fuzz ] || grep '^[a-z0-9_]* .*FAILED (' "$log")
  if [ "$rc" -ne 0 ] && [ "$FAILED_IN" -eq 0 ]; then
    SUMMARY+=("test.sh:     its tests passed, and then it failed: see the end of $shown")
  fi
}

# print_summary: the closing lines, the totals last ("total: P passed, F
# failed"); returns the run's status.
print_summary() {
  echo
  printf '%s\n' "${SUMMARY[@]}"
  echo "test.sh: $(minutes $(($(date +%s) - RUN_START))) in all"
  if [ "$any_failed" -ne 0 ]; then
    echo "test.sh: FAILED (see the lines above)"
  else
    echo "test.sh: all configurations passed"
  fi
  echo "total: $TOTAL_PASSED passed, $TOTAL_FAILED failed"
  return "$any_failed"
}
