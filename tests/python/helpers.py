"""Paths of the source tree and example runs made with the installed package."""
import shutil
import tempfile
from pathlib import Path

import corvane

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / "tests" / "fixtures"
EXAMPLES = ROOT / "examples"

_scratch = None
_runs = {}


def scratch():
    """A temporary directory outside the source tree for this test process."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.TemporaryDirectory(prefix="corvane-python-tests-")
    return Path(_scratch.name)


def copy_example(name, as_name=None):
    """A copy of examples/<name> (steering and data, no results) in the scratch directory."""
    target = scratch() / (as_name or name)
    shutil.copytree(EXAMPLES / name, target, ignore=shutil.ignore_patterns("output", "figures", "hepdata", "*.log"))
    return target


def example_run(name, edit=None, as_name=None):
    """The example run through corvane.run, once per process; `edit` changes
    the steering text first (under the name `as_name`)."""
    key = as_name or name
    if key not in _runs:
        directory = copy_example(name, as_name)
        steering = (directory / "steering.txt").read_text()
        if edit:
            steering = edit(steering)
            (directory / "steering.txt").write_text(steering)
        _runs[key] = corvane.run(steering, directory)
    return _runs[key]
