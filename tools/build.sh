#!/usr/bin/env bash
# Installs what is missing (tools/setup-debian.sh) and builds.
#   tools/build.sh             the program and the client into build/
#   tools/build.sh --tests     everything, tests and benchmarks included, into build/
#   tools/build.sh --sanitize  everything under AddressSanitizer and
#                              UndefinedBehaviorSanitizer into build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "")
    tools/setup-debian.sh
    # A first configuration leaves the tests and benchmarks out; a build/
    # that the test command configured keeps its settings.
    if [ ! -f build/CMakeCache.txt ]; then
      cmake -S . -B build -G Ninja -DCORVANE_TESTS=OFF -DCORVANE_BENCHMARKS=OFF > /dev/null
    fi
    cmake --build build --parallel --target corvane corvane_client corvane_client_static
    ;;
  --tests | --sanitize)
    tools/setup-debian.sh --tests
    dir=build
    flags=(-DCORVANE_TESTS=ON -DCORVANE_BENCHMARKS=ON)
    if [ "$1" = --sanitize ]; then
      dir=build-sanitize
      flags+=(-DCORVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    fi
    cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null
    cmake --build "$dir" --parallel
    ;;
  *)
    echo "usage: tools/build.sh [--tests|--sanitize]" >&2
    exit 2
    ;;
esac
