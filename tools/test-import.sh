#!/usr/bin/env bash
# Test of tools/corvane-import:
#  1. set A as an xFitter data file (two beam energies) and set B as a HEPData
#     table import into files whose run writes the same result files, byte for
#     byte, as the same data written by hand (tests/fixtures/import/handwritten);
#  2. the HEPData fixture is valid under the pinned hepdata-validator;
#  3. round trip: the averaged table of examples/average, written by
#     tools/export, imports back and averages to the same values and errors;
#  4. inputs the tool can not map stop it with status 1 and name the column.
# Usage: test-import.sh CORVANE WORKDIR   (exit 77 when the validator is missing,
# after everything else has passed)
set -euo pipefail
corvane="$1"
work="$2"
root="$(cd "$(dirname "$0")/.." && pwd)"
import="$root/tools/corvane-import"
fixtures="$root/tests/fixtures/import"
venv="${CORVANE_TOOLS_VENV:-$root/tools/.venv}"
rm -rf "$work"
mkdir -p "$work"

run() {  # run DIR: the program on DIR/steering.txt, printout in DIR/corvane.log
  mkdir -p "$1/output"
  (cd "$1" && "$corvane" < steering.txt > corvane.log)
}

# 1. Imported fixtures against the hand-written inputs.
cp -r "$fixtures/handwritten" "$work/handwritten"
run "$work/handwritten"
/usr/bin/python3 "$import" "$fixtures/xfitter_a.dat" "$fixtures/hepdata_b" --out "$work/imported" > "$work/import.log"
grep -q "points at 2 centre-of-mass energies" "$work/import.log"
grep -q "warning: 'sys,B_escale' is asymmetric at 12 points" "$work/import.log"
run "$work/imported"
count=0
for f in "$work/handwritten/output"/*; do
  count=$((count + 1))
  if ! cmp -s "$f" "$work/imported/output/$(basename "$f")"; then
    echo "FAIL: output/$(basename "$f") of the imported inputs differs from the hand-written run"
    diff "$f" "$work/imported/output/$(basename "$f")" | head -20
    exit 1
  fi
done
if grep -q "Warning: " "$work/imported/corvane.log"; then
  echo "FAIL: the run of the imported files warns:"; grep "Warning: " "$work/imported/corvane.log"; exit 1
fi
echo "imported fixtures: $count result files identical to the hand-written run"

# 2. The HEPData fixture under the validator.
validator=1
if [ -x "$venv/bin/hepdata-validate" ]; then
  "$venv/bin/hepdata-validate" -d "$fixtures/hepdata_b" > "$work/validate.log"
else
  validator=0
fi

# 3. Round trip through tools/export.
mkdir -p "$work/original"
cp -r "$root/examples/average/steering.txt" "$root/examples/average/data" "$work/original/"
run "$work/original"
/usr/bin/python3 "$root/tools/export" "$work/original" > /dev/null
[ "$validator" -eq 1 ] && "$venv/bin/hepdata-validate" -d "$work/original/hepdata" > /dev/null
/usr/bin/python3 "$import" "$work/original/hepdata" --out "$work/roundtrip" > "$work/roundtrip.log"
run "$work/roundtrip"
/usr/bin/python3 - "$work/original/output/tab.dat" "$work/roundtrip/output/tab.dat" <<'PY'
import sys
def points(path):
    # Point lines of tab.dat (variant 3): x, y, Q2, value, stat, uncorrelated, total error (E14.7).
    rows = []
    for line in open(path):
        if len(line.rstrip("\n")) == 98 and line.count("E") == 7:
            rows.append([float(line[k:k + 14]) for k in range(0, 98, 14)])
    return rows
a, b = points(sys.argv[1]), points(sys.argv[2])
assert len(a) == len(b) > 100, (len(a), len(b))
# The export writes six significant digits; its rotated errors come from the
# table's percentages with four decimals, which limits the total error.
tolerance = [2e-5] * 6 + [5e-4]
for ra, rb in zip(a, b):
    for u, v, t, name in zip(ra, rb, tolerance, ["x", "y", "Q2", "value", "stat", "uncor", "total"]):
        assert abs(u - v) <= t * abs(u), f"round trip: at Q2 = {ra[2]}, x = {ra[0]} the {name} {u} became {v}"
print(f"round trip: {len(a)} averaged points agree")
PY

# A covariance table beside the data table (as exports carry) is left out.
cp -r "$fixtures/hepdata_b" "$work/with_matrix"
cat >> "$work/with_matrix/submission.yaml" <<'YAML'
---
name: 'Table 2'
description: 'Covariance matrix of the averaged points.'
data_file: covariance.yaml
YAML
cat > "$work/with_matrix/covariance.yaml" <<'YAML'
independent_variables:
- header: {name: 'Point index'}
  values: [{value: 1}, {value: 2}]
- header: {name: 'Point index'}
  values: [{value: 1}, {value: 1}]
dependent_variables:
- header: {name: 'Covariance'}
  values: [{value: 1.0}, {value: 0.5}]
YAML
/usr/bin/python3 "$import" "$work/with_matrix" --out "$work/with_matrix_out" > "$work/with_matrix.log"
grep -q "table 'Table 2' is a covariance or correlation matrix: not imported" "$work/with_matrix.log"
cmp -s <(sed -n "/^&END/,\$p" "$work/with_matrix_out/set_b.dat") <(sed -n "/^&END/,\$p" "$work/imported/set_b.dat")

# 4. Inputs that can not be mapped: the message names the column.
xf="$fixtures/xfitter_a.dat"
hd="$fixtures/hepdata_b/set_b.yaml"
mkdir -p "$work/bad"
fails=0
while IFS='|' read -r name source edit message; do
  [ -n "$name" ] || continue
  ext="${source##*.}"
  sed "$edit" "$source" > "$work/bad/$name.$ext"
  if /usr/bin/python3 "$import" "$work/bad/$name.$ext" --out "$work/bad/out_$name" > /dev/null 2> "$work/bad/$name.err"; then
    echo "FAIL $name: imported, expected an error"; fails=$((fails + 1))
  elif ! grep -qF "$message" "$work/bad/$name.err"; then
    echo "FAIL $name: the message does not say \"$message\":"; cat "$work/bad/$name.err"; fails=$((fails + 1))
  fi
done <<CASES
unknown_bin|$xf|s/'y', 'sqrt(S)'/'pt', 'sqrt(S)'/|column 3 'pt' (Bin): a bin Corvane has no use for
total_error|$hd|s/label: 'sys,B_norm'/label: 'total'/|the error 'total' is a total
unknown_variable|$hd|s/name: 'X'}/name: 'PT'}/|independent variable 'PT'
rows_missing|$xf|s/NData = 16/NData = 20/|NData = 20, but the file holds 16 rows
no_charge|$hd|s/E+ P --> E+ X/E P --> E X/|the lepton charge is not given
two_stat|$xf|s/'uncor', 'A_norm'/'stat', 'A_norm'/|2 statistical errors (stat, stat)
short_row|$xf|s/^  0.01     40 .*/  0.01 40 0.4 318/|holds 4 numbers, NColumn = 11
CASES
[ "$fails" -eq 0 ] || exit 1
# The same bin mapped away by --map imports.
/usr/bin/python3 "$import" "$work/bad/unknown_bin.dat" --map pt=ignore --out "$work/bad/mapped" > /dev/null
echo "unmappable inputs: 7 stop with the column named; --map leaves a bin out"
if [ "$validator" -eq 0 ]; then
  echo "hepdata-validator is not installed (tools/setup-python.sh): the fixtures were not validated"
  exit 77
fi
echo "HEPData fixture and export valid"
