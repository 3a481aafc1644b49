#!/usr/bin/env bash
# Runs the tests of the Python package (tests/python) in a virtual environment
# made with the machine's python3: the pinned packages of
# tools/requirements-python.txt and the package built from this tree with
# `pip install .`. The environment (tools/.venv-python) is kept between runs
# and the package reinstalled only when its sources have changed (an
# incremental build in build/python-package).
#   --numpy VERSION   test under another numpy (environment tools/.venv-python-numpyVERSION)
# CORVANE_PYTHON names another interpreter than python3.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
python="${CORVANE_PYTHON:-python3}"
numpy=""
if [ "${1:-}" = "--numpy" ]; then
  numpy="$2"
  shift 2
fi
venv="$root/tools/.venv-python${numpy:+-numpy$numpy}"
requirements="$(sed "${numpy:+s/^numpy==.*/numpy==$numpy/}" "$root/tools/requirements-python.txt")"

# What the installed package is made from: the build files and the sources of
# every folder the wheel's CMake build reads (the tests are not part of it).
sources_key() {
  cd "$root"
  {
    echo "$requirements"
    "$python" --version
    find pyproject.toml CMakeLists.txt python $(for d in */; do [ -f "$d/CMakeLists.txt" ] && echo "${d%/}"; done | grep -vx tests) \
      -type f ! -path '*/__pycache__/*' ! -path 'tools/.venv*' -print0 | sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d' ' -f1
}

mkdir -p "$root/build"
exec 9>"$root/build/.python-package.lock"
flock 9  # one installation at a time (the normal and the sanitizer build's tests)
key="$(sources_key)"
if [ ! -f "$venv/corvane-sources" ] || [ "$(cat "$venv/corvane-sources")" != "$key" ]; then
  echo "Installing the corvane package into $venv"
  if [ -x "$venv/bin/python" ] && [ "$("$venv/bin/python" --version)" != "$("$python" --version)" ]; then
    rm -rf "$venv"  # made with another interpreter
  fi
  [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
  "$venv/bin/pip" install -q --disable-pip-version-check -r <(echo "$requirements")
  # The build tools are in the environment: build without isolation, into a
  # build directory kept for incremental rebuilds.
  "$venv/bin/pip" install -q --disable-pip-version-check --no-build-isolation --no-deps --force-reinstall \
    --config-settings=build-dir="$root/build/python-package${numpy:+-numpy$numpy}" "$root"
  echo "$key" > "$venv/corvane-sources"
fi
flock -u 9

# From outside the source tree, so that `import corvane` is the installed package.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$venv/bin/python" -m unittest discover -s "$root/tests/python" -t "$root/tests/python" "$@"
