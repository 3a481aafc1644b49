#!/usr/bin/env bash
# Builds the program and runs it on the bundled example; results go to
# examples/quickstart/output/, the printout to examples/quickstart/corvane.log.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
cd examples/quickstart
mkdir -p output
../../build/corvane < steering.txt | tee corvane.log
