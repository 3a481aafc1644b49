#!/usr/bin/env bash
# End to end at capacity against the I/O floor, measured side by side.
#
#   bench/end_to_end.sh [BUILD_DIR] [REPETITIONS]
#
# Generates the capacity case once (50 files x 5000 rows x 150 systematic
# columns, every result file requested, see bench/capacity_case.cpp) into
# $CORVANE_BENCH_DIR (default $TMPDIR or /tmp, below corvane_end_to_end), then
# REPETITIONS times (default 3): runs corvane on the cores of $CORVANE_BENCH_CPUS
# (default 0,1, through taskset), reads the inputs with cat and writes as many
# bytes as the run wrote (result files and standard output) with dd. Prints the
# fastest time of each, the ratio of the run to the floor (read + write), and
# the CPU time (user + system) of the fastest run, which shows how much of the
# two cores the run had on a machine shared with other work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-release}" && pwd)
repetitions=${2:-3}
cpus=${CORVANE_BENCH_CPUS:-0,1}
dir=${CORVANE_BENCH_DIR:-${TMPDIR:-/tmp}/corvane_end_to_end}
corvane=$build/corvane
generator=$build/bench/bench_capacity_case
for program in "$corvane" "$generator"; do
  [ -x "$program" ] || { echo "missing $program: build the Release tree first" >&2; exit 2; }
done
if [ ! -f "$dir/complete" ]; then
  echo "Generating the capacity case into $dir (once) ..."
  "$generator" "$dir"
  touch "$dir/complete"
fi
cd "$dir"
inputs=(grid.dat set_*.dat)
input_bytes=$(cat "${inputs[@]}" | wc -c)
pin=(taskset -c "$cpus")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
fastest() { printf '%s\n' "$@" | sort -g | head -1; }

run_times=() cpu_times=() read_times=() write_times=()
for ((r = 1; r <= repetitions; ++r)); do
  rm -rf output floor && mkdir output floor
  t0=$(now)
  TIMEFORMAT='%U %S'
  { time "${pin[@]}" "$corvane" < steering.txt > stdout.txt 2> stderr.txt; } 2> cpu.txt
  t1=$(now)
  run_times+=("$(elapsed "$t0" "$t1")")
  cpu_times+=("$(awk '{ printf "%.3f", $1 + $2 }' cpu.txt)")
  output_bytes=$(($(du -sb --apparent-size output | cut -f1) + $(stat -c %s stdout.txt)))

  t0=$(now)
  "${pin[@]}" cat "${inputs[@]}" > /dev/null
  t1=$(now)
  read_times+=("$(elapsed "$t0" "$t1")")

  t0=$(now)
  "${pin[@]}" dd if=/dev/zero of=floor/bytes bs=4M count=$((output_bytes / 4194304 + 1)) status=none
  t1=$(now)
  write_times+=("$(elapsed "$t0" "$t1")")
  rm -rf floor
done

run=$(fastest "${run_times[@]}")
for ((r = 0; r < repetitions; ++r)); do
  [ "${run_times[r]}" = "$run" ] && cpu=${cpu_times[r]}
done
read=$(fastest "${read_times[@]}")
write=$(fastest "${write_times[@]}")
awk -v run="$run" -v cpu="$cpu" -v rd="$read" -v wr="$write" -v in_mb="$input_bytes" -v out_mb="$output_bytes" \
  -v cpus="$cpus" -v reps="$repetitions" 'BEGIN {
  floor = rd + wr
  printf "capacity case: %.0f MB read, %.0f MB written; cores %s; fastest of %d\n", in_mb / 1e6, out_mb / 1e6, cpus, reps
  printf "  corvane end to end   %7.3f s  (CPU time %.3f s)\n", run, cpu
  printf "  floor: read (cat)    %7.3f s\n", rd
  printf "         write (dd)    %7.3f s\n", wr
  printf "         together      %7.3f s\n", floor
  printf "  ratio to the floor   %7.1f\n", run / floor
}'
