#!/usr/bin/env bash
# Every example run from gzip-compressed copies of its grid and measurement
# files (named *.gz in the steering) writes the same result files, byte for
# byte, as the run from the plain files, with no warning.
# Usage: gzip_examples.sh CORVANE EXAMPLES_DIR WORK_DIR
set -euo pipefail
corvane=$1
examples=$2
work=$3
failed=0
count=0
for dir in "$examples"/*/; do
  [ -f "$dir/steering.txt" ] || continue
  name=$(basename "$dir")
  count=$((count + 1))
  plain="$work/$name/plain"
  packed="$work/$name/gzip"
  rm -rf "$work/$name"
  mkdir -p "$plain/output" "$packed/output"
  cp -r "$dir/steering.txt" "$dir/data" "$plain/"
  cp -r "$dir/data" "$packed/"
  gzip -n "$packed"/data/*
  sed "s/\.dat'/.dat.gz'/g" "$dir/steering.txt" > "$packed/steering.txt"
  (cd "$plain" && "$corvane" < steering.txt > corvane.log)
  (cd "$packed" && "$corvane" < steering.txt > corvane.log)
  if ! grep -q "Reading file data/.*\.dat\.gz" "$packed/corvane.log"; then
    echo "FAIL $name: the run did not read the compressed files"
    failed=$((failed + 1))
    continue
  fi
  if grep -q "Warning: " "$plain/corvane.log" "$packed/corvane.log"; then
    echo "FAIL $name: the example warns:"
    grep "Warning: " "$plain/corvane.log" "$packed/corvane.log"
    failed=$((failed + 1))
  fi
  files=$(cd "$plain/output" && ls)
  [ "$(cd "$packed/output" && ls)" = "$files" ] || { echo "FAIL $name: other result files"; failed=$((failed + 1)); continue; }
  for f in $files; do
    cmp -s "$plain/output/$f" "$packed/output/$f" || { echo "FAIL $name: output/$f differs"; failed=$((failed + 1)); }
  done
  echo "$name: $(echo "$files" | wc -w) result files identical"
done
echo "$count examples, $failed failed"
[ "$count" -gt 0 ] && [ "$failed" -eq 0 ]
