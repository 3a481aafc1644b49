#!/usr/bin/env bash
# Test: tools/plot draws every figure of an averaging run (examples/average)
# and of an extraction run (examples/extraction) as a non-empty PNG.
# Usage: test-plot.sh CORVANE WORKDIR
set -euo pipefail
corvane="$1"
work="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
check() {
  local example="$1"
  shift
  rm -rf "$work/$example"
  mkdir -p "$work/$example/output"
  cp -r "$root/examples/$example/." "$work/$example/"
  rm -rf "$work/$example/figures"
  (cd "$work/$example" && "$corvane" < steering.txt > corvane.log)
  "$root/tools/plot" "$work/$example"
  for figure in "$@"; do
    if [ ! -s "$work/$example/figures/$figure" ] || [ "$(head -c 4 "$work/$example/figures/$figure" | tail -c 3)" != "PNG" ]; then
      echo "$example: figure $figure missing or not a PNG"
      exit 1
    fi
  done
}
check average average_615.png pulls.png shifts.png correlation.png
check extraction average_615.png shifts.png correlation.png f2fl.png
