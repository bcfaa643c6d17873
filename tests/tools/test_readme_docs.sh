#!/usr/bin/env bash
# The README's list of documents names every file in docs/.
#   tests/tools/test_readme_docs.sh SOURCE_DIR
set -uo pipefail
SOURCE_DIR=${1:?usage: test_readme_docs.sh SOURCE_DIR}
cd "$SOURCE_DIR" || exit 1
unnamed=0
for doc in docs/*; do
  if ! grep -qF "\`$doc\`" README.md; then
    echo "README.md does not name $doc (its list of documents, under \"Documents\")"
    unnamed=$((unnamed + 1))
  fi
done
[ "$unnamed" -eq 0 ] || exit 1
echo "README.md names all $(find docs -mindepth 1 -maxdepth 1 | wc -l) files in docs/"
