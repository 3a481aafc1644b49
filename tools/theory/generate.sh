#!/usr/bin/env bash
# Regenerates every theory and heavy-quark table from the published inputs:
#   heavyquark/tables/*.dat        remainders of the exact NLO coefficient functions (LeProHQ)
#   heavyquark/pdf/nf3nlo_0000.dat three-flavour NLO parton densities (HOPPET), lhagrid1
#   theory/tables/*.dat            Chebyshev expansions, reference NC tables, reduced
#                                  cross-section tables, fractout.dat (HOPPET)
# and the comparison with the quoted values (tools/theory/comparison/*.md) and the
# test fixture (tests/fixtures/theory-tables/). Needs PyPI access on the first run
# (virtual environment in tools/theory/.venv); takes a few minutes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
venv="${CORVANE_THEORY_VENV:-$here/.venv}"
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
  "$venv/bin/pip" install -q -r "$here/requirements.txt"
fi
py="$venv/bin/python"
mkdir -p "$root/heavyquark/tables" "$root/heavyquark/pdf" "$root/theory/tables" \
  "$root/tests/fixtures/theory-tables" "$here/comparison"
cd "$here"
"$py" generate_hq.py "$root/heavyquark/tables" "$here/comparison/heavyquark.md"
"$py" generate_pdf.py "$root/heavyquark/pdf/nf3nlo_0000.dat" \
  "$root/tests/fixtures/theory-tables/charm_exact.txt" > "$here/comparison/pdf.log"
"$py" generate_inclusive.py "$root/theory/tables" "$root/tests/fixtures/theory-tables" \
  "$here/comparison/inclusive.md" > "$here/comparison/inclusive.log"
echo "tables written; comparison in tools/theory/comparison/"
