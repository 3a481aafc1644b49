#!/usr/bin/env bash
# Runs the program on every case under tests/program/cases/<name>/:
#   steering.txt     standard input
#   expected.out     exact standard output
#   expected.status  exit status (0 when absent)
#   expected_output/ files compared byte for byte with the same names in output/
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
  elif [ -d "$dir/expected_output" ]; then
    for want_file in "$dir"/expected_output/*; do
      [ -e "$want_file" ] || continue
      file=$(basename "$want_file")
      if ! cmp -s "$want_file" "$work/$name/output/$file"; then
        echo "FAIL $name: output/$file differs or is missing"
        diff -u "$want_file" "$work/$name/output/$file"
        failed=$((failed + 1))
        break
      fi
    done
  fi
done
echo "$count program cases, $failed failed"
[ "$failed" -eq 0 ]
