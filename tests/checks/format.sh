#!/usr/bin/env bash
# Fails when a C or C++ source of the tree is not as clang-format lays it out
# (the style is the top folder's .clang-format). Lists each such file and the
# first lines clang-format would change. Usage: format.sh TOP
set -euo pipefail
top=${1:?usage: format.sh TOP}
cd "$top"

tool=
for t in clang-format-14 clang-format; do
  if command -v "$t" >/dev/null; then tool=$t; break; fi
done
[ -n "$tool" ] || { echo "format: clang-format is not installed (tools/install-deps.sh installs it)" >&2; exit 1; }

# The tracked sources in a checkout; every source under the top otherwise
# (build folders left out).
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git -C "$top" ls-files -- '*.c' '*.cpp' '*.cc' '*.h' '*.hpp')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)
fi
[ "${#files[@]}" -gt 0 ] || { echo "format: no sources found under $top" >&2; exit 1; }

bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! out=$("$tool" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -); then
    echo "$out" | head -20
    bad=$((bad + 1))
  fi
done
if [ "$bad" -ne 0 ]; then
  echo "format: $bad of ${#files[@]} files are not formatted ($("$tool" --version | head -1)); run: git ls-files '*.c' '*.cpp' '*.cc' '*.h' '*.hpp' | xargs $tool -i" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted"
