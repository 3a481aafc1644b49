#!/usr/bin/env bash
# Installs what the program needs (tools/setup-debian.sh, no test packages),
# builds the program and the client (tools/build.sh), runs the program on
# examples/average (two NC e+p data sets of one beam energy averaged on a
# common grid) and draws the figures of the run:
# results in examples/average/output/, the printout in
# examples/average/corvane.log, PNG figures and report.html in
# examples/average/figures/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
cd examples/average
mkdir -p output
../../build/corvane steering.txt | tee corvane.log
../../tools/plot . --report
