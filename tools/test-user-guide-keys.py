#!/usr/bin/python3
"""Test: the keys of the steering groups INPUT and SYST (run/steering.cpp) and of
the measurement-file header FHEAD (input/measurement_file.cpp) are exactly the
keys of the matching tables of docs/user-guide.md.

A reader's keys are the .scalar("KEY", ...) and .array("KEY", ...) bindings of
its Group("NAME") chain; a guide table is the first table after a heading that
names the group, its keys the backquoted words of the first column.
Usage: test-user-guide-keys.py SOURCE_ROOT
"""
import pathlib
import re
import sys

GROUPS = {"INPUT": "run/steering.cpp", "SYST": "run/steering.cpp", "FHEAD": "input/measurement_file.cpp"}


def reader_keys(source, group):
    m = re.search(r'Group\s+\w+\s*\(\s*"' + group + r'"\s*\)\s*;(.*?\);)', source, re.S)
    if not m:
        sys.exit(f"no Group(\"{group}\") with its bindings found")
    return re.findall(r'\.(?:scalar|array)\s*\(\s*"([A-Z0-9_]+)"', m.group(1))


def guide_keys(guide, group):
    lines = guide.splitlines()
    for k, line in enumerate(lines):
        if line.startswith("#") and re.search(r"\b" + group + r"\b", line):
            keys, in_table = [], False
            for row in lines[k + 1:]:
                if row.startswith("#"):
                    break
                if row.startswith("|"):
                    in_table = True
                    first = row.split("|")[1]
                    keys += re.findall(r"`([A-Z0-9_]+)`", first)
                elif in_table:
                    break
            if keys:
                return keys
    sys.exit(f"no table of the keys of {group} in docs/user-guide.md")


def main():
    root = pathlib.Path(sys.argv[1])
    guide = (root / "docs" / "user-guide.md").read_text()
    failed = False
    for group, file in GROUPS.items():
        accepted = reader_keys((root / file).read_text(), group)
        documented = guide_keys(guide, group)
        if len(accepted) < 5:
            sys.exit(f"only {len(accepted)} keys of {group} found in {file}: the pattern no longer fits")
        missing = [k for k in accepted if k not in documented]
        extra = [k for k in documented if k not in accepted]
        twice = sorted({k for k in documented if documented.count(k) > 1})
        for what, keys in [("accepted by the reader but not in the guide", missing),
                           ("in the guide but not accepted by the reader", extra), ("in the guide twice", twice)]:
            if keys:
                print(f"{group}: keys {what}: {', '.join(keys)}")
                failed = True
        print(f"{group}: {len(accepted)} keys in {file}, {len(documented)} in the guide")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
