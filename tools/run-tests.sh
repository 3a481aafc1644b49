#!/usr/bin/env bash
# Installs what the tests need (tools/setup-debian.sh --tests), builds
# everything and runs every test; the last line is ctest's summary.
# --sanitize runs them in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [ "${1:-}" = "--sanitize" ]; then
  tools/build.sh --sanitize
  dir=build-sanitize
else
  tools/build.sh --tests
fi
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)"
