#!/usr/bin/env bash
# Installs the Debian packages Corvane needs, if missing, in two levels:
#   tools/setup-debian.sh          the program, the client and the figures
#                                  (what tools/run-example.sh needs)
#   tools/setup-debian.sh --tests  that, plus what the tests, the benchmarks,
#                                  the fuzz targets and CI need, and the pinned
#                                  Python tools (tools/setup-python.sh)
# With everything present it installs nothing and uses no network. Missing
# packages are installed with apt-get as root, or through sudo; with neither,
# the script prints the apt-get command to run and exits with status 1.
set -euo pipefail

# The program and the client: compiler, build tools, LAPACK and BLAS, zlib
# (gzip-compressed inputs); matplotlib draws the example's figures (tools/plot).
main_packages=(
  cmake
  g++
  ninja-build
  liblapack-dev
  libopenblas-dev
  libopenblas0-serial  # the single-threaded OpenBLAS: no idle worker threads at start
  zlib1g-dev
  python3-matplotlib
)

# The tests and CI, on top: GoogleTest, Google Benchmark, gfortran (the Fortran
# client and the formatting oracle), the Python headers and numpy (the Python
# package, built by pip with its pinned build tools), clang and its libFuzzer
# runtime (fuzz/run.sh), pkg-config (the install test), PyYAML (tools/export,
# tools/corvane-import), venv (the virtual environments of tools/setup-python.sh
# and tools/test-python.sh).
test_packages=(
  libgtest-dev
  libbenchmark-dev
  gfortran
  python3-dev
  python3-numpy
  clang
  libclang-rt-14-dev
  pkg-config
  python3-yaml
  python3-venv
)

level=main
case "${1:-}" in
  "") ;;
  --tests) level=tests ;;
  *)
    echo "usage: tools/setup-debian.sh [--tests]" >&2
    exit 2
    ;;
esac
packages=("${main_packages[@]}")
[ "$level" = tests ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo > /dev/null; then
    as_root=(sudo)
  else
    echo "Corvane needs these Debian packages, which are not installed: ${missing[*]}" >&2
    echo "Install them as root (this account is not root and has no sudo) with:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$level" = tests ]; then
  "$(dirname "$0")/setup-python.sh"
fi
