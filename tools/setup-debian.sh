#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, if missing.
set -euo pipefail
# clang and its runtime libraries (libFuzzer) build the fuzz targets (fuzz/run.sh).
packages=(cmake g++ ninja-build make libgtest-dev gfortran liblapack-dev libopenblas-dev libbenchmark-dev
  pybind11-dev python3-pybind11 python3-dev python3-numpy clang libclang-rt-14-dev
  python3-matplotlib python3-yaml python3-venv  # tools/plot, tools/export, tools/corvane-import; the venv of tools/setup-python.sh
  zlib1g-dev)  # gzip-compressed inputs
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# hepdata-validator (the test of tools/export) in a virtual environment, pinned.
"$(dirname "$0")/setup-python.sh"
