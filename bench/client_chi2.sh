#!/usr/bin/env bash
# The client's chi2 call against numpy doing the same m x m method, side by
# side in one run on one pinned CPU, at 1000 x 100 and 5000 x 150:
#   bench/client_chi2.sh [BUILD_DIR]
# BUILD_DIR (default build) holds client/bench_client_chi2 (tools/build.sh
# --tests builds it). The Python side needs numpy and the corvane package:
# tools/test-python.sh makes tools/.venv-python with both, or CORVANE_PYTHON
# names another interpreter that has them. CORVANE_BENCH_CPU picks the CPU
# (default 2). numpy runs with one OpenBLAS thread.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
bench="$build/client/bench_client_chi2"
python="${CORVANE_PYTHON:-$root/tools/.venv-python/bin/python}"
cpu="${CORVANE_BENCH_CPU:-2}"
[ -x "$bench" ] || { echo "no $bench: run tools/build.sh --tests" >&2; exit 2; }
"$python" -c "import numpy, corvane" 2> /dev/null ||
  { echo "$python lacks numpy or corvane: run tools/test-python.sh, or set CORVANE_PYTHON" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in "1000 100" "5000 150"; do
  set -- $size
  echo "== $1 points x $2 sources, CPU $cpu"
  taskset -c "$cpu" "$bench" "$1" "$2" "$work"
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 taskset -c "$cpu" \
    "$python" "$root/bench/client_chi2_numpy.py" "$work/tab_$1_$2.dat" "$work/theory_$1_$2.txt"
done
