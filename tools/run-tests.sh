#!/usr/bin/env bash
# Builds and runs every test; the last line is ctest's summary.
# --sanitize runs them in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh "$@"
dir=build
[ "${1:-}" = "--sanitize" ] && dir=build-sanitize
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)"
