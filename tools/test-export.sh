#!/usr/bin/env bash
# Test: the HEPData export of example examples/average passes hepdata-validator,
# holds every averaged point, and a broken submission is rejected (so that the
# validator is really consulted). tools/export itself stops when the exported
# errors do not add up to the table's total errors.
# Usage: test-export.sh CORVANE WORKDIR   (exit 77: validator not installed)
set -euo pipefail
corvane="$1"
work="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="${CORVANE_TOOLS_VENV:-$root/tools/.venv}"
if [ ! -x "$venv/bin/hepdata-validate" ]; then
  echo "hepdata-validator is not installed: run tools/setup-python.sh"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/output"
cp -r "$root/examples/average/steering.txt" "$root/examples/average/data" "$work/"
(cd "$work" && "$corvane" < steering.txt > corvane.log)

/usr/bin/python3 "$root/tools/export" "$work"
"$venv/bin/hepdata-validate" -d "$work/hepdata"

unique=$(sed -n 's/^Read in *\([0-9]*\) unique XS points/\1/p' "$work/corvane.log")
exported=$(grep -c "^  - value:" "$work/hepdata/table1_ave_615.yaml" || true)
# Q2, x and y of every point, then its value.
if [ "$exported" -ne $((4 * unique)) ]; then
  echo "exported $exported values, expected 4 per averaged point ($unique points)"
  exit 1
fi

cp -r "$work/hepdata" "$work/broken"
sed -i 's/^dependent_variables:/dependent_variable:/' "$work/broken/table1_ave_615.yaml"
if "$venv/bin/hepdata-validate" -d "$work/broken" > "$work/broken.log" 2>&1; then
  echo "hepdata-validate accepted a data file without dependent_variables"
  exit 1
fi
echo "export of examples/average: $unique points, valid"
