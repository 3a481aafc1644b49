#!/usr/bin/env bash
# Runs the program cases (tests/program/cases) under several OpenBLAS kernels
# and under the machine's default, and checks that every kernel gives the same
# bytes: standard output and every result file of every case.
#   tools/run-kernels.sh [BUILD_DIR]      (default: build; the program must be built)
# A kernel whose instructions the CPU lacks is skipped with a line saying so.
# Exit status 1 when a case fails or two kernels differ.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[[ "$build" = /* ]] || build=$PWD/$build
corvane=$build/corvane
cases=$PWD/tests/program/cases
if [ ! -x "$corvane" ]; then
  echo "run-kernels: $corvane not found; build first (tools/build.sh)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# OPENBLAS_CORETYPE acts only on an OpenBLAS that the program loads.
if ldd "$corvane" | grep -q openblas; then
  echo "run-kernels: the program loads OpenBLAS"
else
  echo "run-kernels: the program loads no OpenBLAS; the kernels are run all the same"
fi

# CPU flags each kernel needs.
declare -A needs=(
  [Sandybridge]="avx"
  [Haswell]="avx2 fma"
  [Zen]="avx2 fma"
  [SkylakeX]="avx512f avx512dq avx512bw avx512vl"
)
flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
missing() {
  local absent=()
  for flag in ${needs[$1]}; do
    [[ "$flags" == *" $flag "* ]] || absent+=("$flag")
  done
  echo "${absent[*]}"
}

failed=0
ran=()
for kernel in default Haswell SkylakeX Zen Sandybridge; do
  if [ "$kernel" != default ]; then
    absent=$(missing "$kernel")
    if [ -n "$absent" ]; then
      echo "run-kernels: $kernel skipped: the CPU lacks $absent"
      continue
    fi
  fi
  log=$work/$kernel.log
  if [ "$kernel" = default ]; then
    env -u OPENBLAS_CORETYPE bash tests/program/run_cases.sh "$corvane" "$cases" "$work/$kernel" >"$log" 2>&1
  else
    OPENBLAS_CORETYPE=$kernel bash tests/program/run_cases.sh "$corvane" "$cases" "$work/$kernel" >"$log" 2>&1
  fi
  status=$?
  echo "run-kernels: $kernel: $(tail -n 1 "$log")"
  if [ "$status" -ne 0 ]; then
    grep '^FAIL' "$log"
    failed=1
  fi
  ran+=("$kernel")
done

# Every kernel against the first: all files of every case's working directory.
for kernel in "${ran[@]:1}"; do
  if ! diff -r -q "$work/${ran[0]}" "$work/$kernel"; then
    echo "run-kernels: $kernel differs from ${ran[0]}"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "run-kernels: ${#ran[@]} kernels, the same bytes"
exit "$failed"
