#!/usr/bin/env bash
# Creates the virtual environment of the documentation tools (tools/.venv, or
# $CORVANE_TOOLS_VENV) with the pinned packages of tools/requirements.txt
# (hepdata-validator and numpy 2, used by the tests of tools/export). Does
# nothing when the environment already holds exactly these requirements.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
venv="${CORVANE_TOOLS_VENV:-$here/.venv}"
requirements="$here/requirements.txt"
if [ -x "$venv/bin/hepdata-validate" ] && cmp -s "$requirements" "$venv/requirements.txt"; then
  exit 0
fi
echo "Installing the Python tools into $venv"
/usr/bin/python3 -m venv "$venv"
"$venv/bin/pip" install -q --disable-pip-version-check -r "$requirements"
cp "$requirements" "$venv/requirements.txt"
