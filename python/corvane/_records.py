"""Fixed-column records read the way a Fortran formatted READ reads them."""
import math
import os
import re

import numpy as np


class FormatError(ValueError):
    """A result file that does not have the layout of its kind; the message
    names the file and the line."""


_EXPONENT_WITHOUT_E = re.compile(r"^([+-]?[0-9.]+)([+-][0-9]+)$")


def lines_of(path):
    """The lines of a text file without their line ends."""
    with open(path, newline="") as f:
        return [line.rstrip("\r\n") for line in f]


def real(field):
    """An F or E field: blank reads as 0, asterisks (a value that did not fit) as NaN."""
    text = field.strip()
    if not text:
        return 0.0
    if set(text) == {"*"}:
        return math.nan
    try:
        return float(text.replace("D", "E").replace("d", "e"))
    except ValueError:
        match = _EXPONENT_WITHOUT_E.match(text)  # 0.1234+100: a three-digit exponent
        if match:
            return float(match.group(1) + "E" + match.group(2))
        raise


def integer(field):
    """An I field: blank reads as 0, asterisks (a value that did not fit) as -1."""
    text = field.strip()
    if not text:
        return 0
    if set(text) == {"*"}:
        return -1
    return int(text)


class Format:
    """A format as a list of fields (kind 'i', 'f' or 'a', width). A record with
    more values than the format holds continues on the next line with the
    format taken up again at field `restart`."""

    def __init__(self, groups, restart=0):
        self.fields = [(kind, width) for count, kind, width in groups for _ in range(count)]
        self.restart = restart

    @staticmethod
    def _value(kind, text):
        if kind == "i":
            return integer(text)
        if kind == "f":
            return real(text)
        return text

    def line(self, text):
        """The values of the fields present in one line (up to its length)."""
        values, column = [], 0
        for kind, width in self.fields:
            if column >= len(text):
                break
            values.append(self._value(kind, text[column:column + width]))
            column += width
        return values

    def record(self, lines, start, count, path):
        """`count` values from lines[start:], continuing over as many lines as
        the format needs; returns the values and the index of the next line."""
        values, index, field, column = [], start, 0, 0
        if index >= len(lines):
            raise FormatError("%s: the file ends at line %d where a record was expected" % (path, index + 1))
        while len(values) < count:
            if field == len(self.fields):
                index, field, column = index + 1, self.restart, 0
                if index >= len(lines):
                    raise FormatError("%s: the file ends inside the record that starts at line %d"
                                      % (path, start + 1))
            kind, width = self.fields[field]
            try:
                values.append(self._value(kind, lines[index][column:column + width]))
            except ValueError:
                raise FormatError("%s, line %d: '%s' is not a number"
                                  % (path, index + 1, lines[index][column:column + width])) from None
            field, column = field + 1, column + width
        return values, index + 1


def structured(rows, names, kinds=None):
    """A record array with one field per name (int for kind 'i', else float)."""
    kinds = kinds or "f" * len(names)
    dtype = [(name, np.int64 if kind == "i" else np.float64) for name, kind in zip(names, kinds)]
    return np.array([tuple(row) for row in rows], dtype=dtype).view(np.recarray)


def rows(path, fmt, names, kinds=None):
    """A file of one-line records, blank lines skipped, as a record array."""
    path = os.fspath(path)
    table = []
    for number, text in enumerate(lines_of(path), 1):
        if not text.strip():
            continue
        try:
            values = fmt.line(text)
        except ValueError:
            raise FormatError("%s, line %d: a field is not a number" % (path, number)) from None
        if len(values) < len(names):
            raise FormatError("%s, line %d: %d values, %d expected" % (path, number, len(values), len(names)))
        table.append(values[:len(names)])
    return structured(table, names, kinds)
