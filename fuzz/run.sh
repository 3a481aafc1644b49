#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and runs them.
#   fuzz/run.sh TARGET SECONDS   one target for SECONDS
#   fuzz/run.sh all SECONDS      every target for SECONDS each, one after another
# Targets: group_reader measurement_file grid_file theory_tables pdf_grid client_table program.
# New inputs collect in build-fuzz/corpus/TARGET (the committed seeds in
# fuzz/corpus/TARGET are only read); a finding is written to
# build-fuzz/findings/TARGET/ and makes the script exit non-zero.
# Extra arguments after SECONDS go to libFuzzer (for example -jobs=4 -workers=4).
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(group_reader measurement_file grid_file theory_tables pdf_grid client_table program)
if [ $# -lt 2 ]; then
  echo "usage: fuzz/run.sh TARGET|all SECONDS [libFuzzer options]" >&2
  exit 2
fi
which=$1
seconds=$2
shift 2
if [ "$which" = all ]; then
  selected=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $which "* ]]; then
  selected=("$which")
else
  echo "unknown fuzz target: $which (one of: ${targets[*]} all)" >&2
  exit 2
fi

build=build-fuzz
mkdir -p "$build"
# Several runs of this script may start together (one per target): one
# configures and builds at a time.
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCHMARKS=OFF >/dev/null
  fi
  cmake --build "$build" --target "${selected[@]/#/fuzz_}" --parallel
) 9>"$build/.build-lock"

for target in "${selected[@]}"; do
  corpus=$build/corpus/$target
  findings=$build/findings/$target
  mkdir -p "$corpus" "$findings"
  echo "fuzzing $target for ${seconds}s"
  # -timeout: an input that takes more than 10 s counts as a hang.
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$corpus" "fuzz/corpus/$target" \
    >"$build/fuzz_$target.log" 2>&1 || {
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz target $target: finding in $findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz_$target.log" | tr '\n' ' '
  echo
done
