#!/usr/bin/env bash
# Runs the program on every case under tests/program/cases/<name>/:
#   steering.txt     standard input
#   expected.out     exact standard output
#   expected.status  exit status (0 when absent)
#   other files      copied into the working directory (measurement files, grids)
# Each case runs in a fresh working directory with an empty output/.
set -u
corvane=$1
cases=$2
work=$3
failed=0
count=0
for dir in "$cases"/*/; do
  name=$(basename "$dir")
  count=$((count + 1))
  rm -rf "$work/$name"
  mkdir -p "$work/$name/output"
  cp -r "$dir". "$work/$name/"
  (cd "$work/$name" && "$corvane" < steering.txt > actual.out 2>actual.err)
  status=$?
  want=0
  [ -f "$dir/expected.status" ] && want=$(cat "$dir/expected.status")
  if [ "$status" != "$want" ]; then
    echo "FAIL $name: exit status $status, expected $want"
    failed=$((failed + 1))
  elif ! diff -u "$dir/expected.out" "$work/$name/actual.out"; then
    echo "FAIL $name: standard output differs"
    failed=$((failed + 1))
  fi
done
echo "$count program cases, $failed failed"
[ "$failed" -eq 0 ]
