"""Readers of a run's result files into numpy arrays.

Tables come back as numpy record arrays (fields by name or attribute:
`xsec["q2"]`, `xsec.q2`); corvane.dataframe() turns one into a pandas
DataFrame when pandas is installed. A field that the program filled with
asterisks (a value that did not fit) reads as NaN, or -1 for an integer.
"""
import math
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

import numpy as np

from corvane._records import Format, FormatError, integer, lines_of, real, rows, structured

__all__ = [
    "Block", "TableFile", "Matrix", "PointTable", "ReactionPoints", "Printout", "Run",
    "read_xsec", "read_chi2map", "read_table", "read_f2fl", "read_f2flcor", "read_xf3cor", "read_covar", "read_var",
    "read_eigenvalues", "read_eigenvectors", "read_q2_index", "read_points", "read_reaction_points",
    "read_printout", "read_run", "dataframe",
]


def _path(path):
    return os.fspath(path)


# ---------------------------------------------------------------- one-line record files
_XSEC = Format([(1, "f", 10), (1, "f", 14), (5, "f", 14)])
_CHI2MAP = Format([(2, "i", 4), (5, "f", 14)])
_F2FL = Format([(1, "f", 10), (2, "f", 10), (9, "f", 10)])
_F2FLCOR = Format([(1, "f", 10), (1, "f", 12), (3, "f", 10)])
_XF3COR = Format([(1, "f", 10), (1, "f", 12), (6, "f", 10)])
_Q2_INDEX = Format([(1, "f", 8), (1, "i", 4)])


def read_xsec(path):
    """output/xsec<code>: per grid point of the reaction q2, x, y, value and
    its uncorrelated, correlated and total errors."""
    return rows(_path(path), _XSEC, ["q2", "x", "y", "value", "uncorrelated", "correlated", "total"])


def read_chi2map(path):
    """output/chi2map.dat: per measurement its data set, the number of
    measurements at its grid point, q2, x, pull, measured value and the value
    moved by the fitted shifts."""
    return rows(_path(path), _CHI2MAP, ["dataset", "measurements", "q2", "x", "pull", "value", "shifted"],
                "iifffff")


def read_f2fl(path, functions=None):
    """output/f2fl.dat: per grid point q2, x, the largest measured y, F2 with its
    uncorrelated and total errors, then FL and (xF3 extractions) xF3, each with
    its statistical and total errors. `functions` names what follows F2:
    ("fl",), ("fl", "xf3") or ("xf3",); by default FL, and FL and xF3 when the
    records hold twelve values."""
    path = _path(path)
    if functions is None:
        first = next((t for t in lines_of(path) if t.strip()), "")
        functions = ("fl", "xf3") if len(_F2FL.line(first)) >= 12 else ("fl",)
    names = ["q2", "x", "y", "f2", "f2_uncorrelated", "f2_total"]
    for f in functions:
        names += [f, f + "_statistical", f + "_total"]
    return rows(path, _F2FL, names)


def read_xf3cor(path):
    """output/xf3cor.dat or xf3corst.dat: per grid point q2, x, the errors of F2,
    FL and xF3 and the correlations F2-FL, F2-xF3 and FL-xF3 (FL's entries 0
    when FL is not extracted)."""
    return rows(_path(path), _XF3COR, ["q2", "x", "f2_error", "fl_error", "xf3_error", "f2_fl", "f2_xf3",
                                       "fl_xf3"])


def read_f2flcor(path):
    """output/f2flcor.dat or f2flcorst.dat: per grid point q2, x, the errors of F2
    and FL and their correlation."""
    return rows(_path(path), _F2FLCOR, ["q2", "x", "f2_error", "fl_error", "correlation"])


def read_q2_index(path):
    """output/<code>q2.dat: per Q2 group its q2 and number of points."""
    return rows(_path(path), _Q2_INDEX, ["q2", "points"], "fi")


# ---------------------------------------------------------------- averaged tables
_BLOCK_HEADER = Format([(1, "i", 5), (1, "a", 8), (2, "i", 3), (1, "i", 5), (1, "f", 10), (1, "a", 1),
                        (1, "a", 1), (100, "i", 2)])
_POINT = Format([(8, "f", 14)])
_EFFECTS = Format([(100, "f", 8)])
_COUNT = Format([(1, "i", 5)])
_CORRELATION_ROW = Format([(1, "i", 4), (100, "f", 10)])
_PAIRS = Format([(1, "i", 5), (1, "a", 1), (1, "i", 5)] * 100, restart=0)
_PERCENT_ROW = Format([(4, "f", 12), (100, "f", 6)])
_POINT_FIELDS = ["x", "y", "q2", "value", "statistical", "uncorrelated", "total"]


@dataclass
class Block:
    """One reaction's block of an averaged table.

    tab.dat (blocks of IOUT = 200 or 300) and f2.dat / fl.dat: `points` holds
    x, y, q2, value and its statistical, uncorrelated systematic and total
    errors (in f2.dat and fl.dat y is the largest measured y of the point);
    `correlated` (n x m) the effect of each source on each point: in percent of
    the value in tab.dat, absolute in f2.dat and fl.dat. The readable table of
    IOUT = 100 gives q2, x, value and uncorrelated (in percent), the sources'
    effects in percent and `names`, the first ten characters of every source
    name of the run.
    """
    reaction: int
    label: str
    points: np.recarray
    correlated: np.ndarray
    energy: float = 0.0
    source_numbers: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int64))
    names: List[str] = field(default_factory=list)


@dataclass
class TableFile:
    """An averaged table file: `blocks` by reaction code, `variant` the hundreds
    digit of IOUT that wrote it (None for f2.dat and fl.dat), `sources` the
    number of systematic sources and `correlation` the correlation matrix of the
    fitted shifts (variants 1 and 2) or None."""
    path: str
    blocks: Dict[int, Block]
    variant: Optional[int] = None
    sources: Optional[int] = None
    correlation: Optional[np.ndarray] = None

    def __getitem__(self, reaction):
        return self.blocks[reaction]


def _read_blocks(lines, start, path):
    blocks = {}
    index = start
    while index < len(lines):
        if not lines[index].strip():
            index += 1
            continue
        try:
            header = _BLOCK_HEADER.line(lines[index])
        except ValueError:
            header = []
        if len(header) < 7 or header[0] < 0 or header[2] < 0:
            raise FormatError("%s, line %d: not a block header" % (path, index + 1))
        n, label, m, _, reaction, energy = header[0], header[1].strip(), header[2], header[3], header[4], header[5]
        numbers = np.array(header[8:], dtype=np.int64)
        index += 1
        values, effects = [], np.zeros((n, m))
        for i in range(n):
            point, index = _POINT.record(lines, index, 7, path)
            values.append(point)
            if m > 0:
                effects[i], index = _EFFECTS.record(lines, index, m, path)
            elif index < len(lines) and not lines[index].strip():
                index += 1  # the empty record of a block without sources
        blocks[reaction] = Block(reaction, label, structured(values, _POINT_FIELDS), effects, energy, numbers)
    return blocks


def _read_percent_table(lines, index, path):
    """The readable table of IOUT = 100 from its '*  All F2' line on."""
    def skip_to(prefix, at):
        while at < len(lines) and not lines[at].startswith(prefix):
            at += 1
        if at == len(lines):
            raise FormatError("%s: no line '%s'" % (path, prefix))
        return at

    index = skip_to("* Number of data points by reaction type", index) + 2
    pairs = [v for v in _PAIRS.line(lines[index]) if not isinstance(v, str)]
    counts = dict(zip(pairs[0::2], pairs[1::2]))
    index += 1
    blocks = {}
    while index < len(lines):
        index = skip_to("* Reaction type", index) + 1
        reaction = integer(lines[index][:5])
        header = lines[index + 1]
        names = [header[44 + 10 * k:54 + 10 * k].strip() for k in range((len(header) - 44 + 9) // 10)]
        index += 2
        end = index
        while end < len(lines) and not lines[end].startswith("* Reaction type"):
            end += 1
        body = [line for line in lines[index:end] if line.strip()]
        n = counts.get(reaction, 0)
        per_point = len(body) // n if n else 1
        values, effects = [], []
        for i in range(n):
            record = body[i * per_point:(i + 1) * per_point]
            numbers = _PERCENT_ROW.line(record[0])
            for more in record[1:]:
                numbers += _PERCENT_ROW.line(more)
            values.append(numbers[:4])
            effects.append(numbers[4:])
        m = len(effects[0]) if effects else 0
        blocks[reaction] = Block(reaction, "", structured(values, ["q2", "x", "value", "uncorrelated"]),
                                 np.array(effects, dtype=float).reshape(n, m), names=names)
        index = end
    return blocks


def read_table(path):
    """output/tab.dat (every variant), output/f2.dat or output/fl.dat as a TableFile."""
    path = _path(path)
    lines = lines_of(path)
    if not lines or not lines[0].startswith("*  Total number of systematic sources"):
        return TableFile(path, _read_blocks(lines, 0, path))
    if len(lines) < 2:
        raise FormatError("%s: the file ends before the number of sources" % path)
    sources = integer(lines[1][:5])
    index, correlation = 2, None
    if index + 1 < len(lines) and lines[index + 1].startswith("* Correlation matrix"):
        index += 3
        correlation = np.zeros((sources, sources))
        for i in range(sources):
            row, index = _CORRELATION_ROW.record(lines, index, sources + 1, path)
            correlation[i] = row[1:]
    if index + 1 < len(lines) and lines[index + 1].startswith("*  All F2 and correlations"):
        return TableFile(path, _read_percent_table(lines, index, path), 1, sources, correlation)
    blocks = _read_blocks(lines, index, path)
    variant = (2 if correlation is not None else 3) if blocks else None
    return TableFile(path, blocks, variant, sources, correlation)


# ---------------------------------------------------------------- matrices
@dataclass
class Matrix:
    """covar.dat (correlations) or var.dat (inverse covariance): `points` lists
    the parameters (k, reaction, q2, x, and in var.dat value, and total in FL
    extractions), `matrix` is N x N."""
    path: str
    points: np.recarray
    matrix: np.ndarray


def _matrix_rows(lines, start, n, width, path):
    """n rows "(i5, n values of `width` columns)", one line per row (longer rows
    continue on the next line with the format started again)."""
    matrix = np.empty((n, n))
    fmt = Format([(1, "i", 5), (5000, "f", width)])
    index = start
    for a in range(n):
        line = lines[index] if index < len(lines) else ""
        words = line[5:].split()
        if len(line) == 5 + width * n and len(words) == n and n <= 5000:
            try:
                matrix[a] = np.array(words, dtype=float)
                index += 1
                continue
            except ValueError:
                pass
        values, index = fmt.record(lines, index, n + 1, path)
        matrix[a] = values[1:]
    return matrix


def _read_matrix(path, list_format, names, kinds, least, width):
    """N, N parameter records of `list_format` (at least `least` of the fields
    `names`), then N matrix rows of values `width` columns wide."""
    path = _path(path)
    lines = lines_of(path)
    if not lines:
        raise FormatError("%s: empty file" % path)
    n = integer(lines[0][:6])
    if len(lines) < 1 + n:
        raise FormatError("%s: %d parameter records announced, %d lines follow" % (path, n, len(lines) - 1))
    listed = []
    for k in range(n):
        try:
            values = list_format.line(lines[1 + k])
        except ValueError:
            values = []
        if len(values) < least:
            raise FormatError("%s, line %d: not a parameter record" % (path, 2 + k))
        listed.append(values)
    count = max(len(v) for v in listed) if listed else len(names)
    names, kinds = names[:count], kinds[:count]
    listed = [v + [math.nan] * (count - len(v)) for v in listed]
    return Matrix(path, structured(listed, names, kinds), _matrix_rows(lines, 1 + n, n, width, path))


def read_covar(path):
    """output/covar.dat: the correlation matrix of the averaged parameters with
    their list (k, reaction, q2, x; 0 0 0 for the FL parameters)."""
    return _read_matrix(path, Format([(2, "i", 5), (2, "f", 12)]), ["k", "reaction", "q2", "x"], "iiff", 4, 6)


def read_var(path):
    """output/var.dat: the inverse covariance matrix of the averaged parameters
    with their list (k, reaction, q2, x, value, and total in FL extractions)."""
    return _read_matrix(path, Format([(2, "i", 8), (4, "f", 18)]),
                        ["k", "reaction", "q2", "x", "value", "total"], "iiffff", 5, 18)


def read_eigenvalues(path):
    """output/eigvalues.dat: the eigenvalues of the reduced source matrix, ascending."""
    return np.array([real(line) for line in lines_of(_path(path)) if line.strip()])


def read_eigenvectors(path):
    """output/eigvectors.dat as the matrix P whose column k is the k-th
    eigenvector (the one of the k-th eigenvalue)."""
    path = _path(path)
    lines = [line for line in lines_of(path) if line.strip()]
    total = sum((len(line) + 15) // 16 for line in lines)
    m = math.isqrt(total)
    if m * m != total:
        raise FormatError("%s: %d values do not make a square matrix" % (path, total))
    fmt, index, columns = Format([(100, "f", 16)]), 0, []
    for _ in range(m):
        vector, index = fmt.record(lines, index, m, path)
        columns.append(vector)
    return np.array(columns, dtype=float).reshape(m, m).T


# ---------------------------------------------------------------- per-reaction and per-Q2 files
@dataclass
class PointTable:
    """Per-point records of <code>.dat or <code>_<q2>.dat: `points` holds
    q2 (not in the per-Q2 files), x, y (output modes 3 and 4), the averaged
    value and its total error; `measured` and `measured_error` (n x d) the
    value and error of each data set of the reaction, 0 and 0 where it has
    none."""
    path: str
    points: np.recarray
    measured: np.ndarray
    measured_error: np.ndarray


def _point_records(path, per_line, points):
    """The records of a per-point file: values of 13 columns, `per_line` values
    a line. `points`, when
    known, is the number of records; otherwise the record length is taken from
    the first line shorter than `per_line` values."""
    path = _path(path)
    lines = [line for line in lines_of(path) if line.strip()]
    counts = [(len(line) + 12) // 13 for line in lines]
    total = sum(counts)
    if not lines:
        return [], 0
    if points:
        if total % points:
            raise FormatError("%s: %d values for %d points" % (path, total, points))
        length = total // points
    else:
        length = 0
        for c in counts:
            length += c
            if c < per_line:
                break
        else:
            length = per_line
    fmt = Format([(per_line, "f", 13)])
    records, index = [], 0
    while index < len(lines):
        values, index = fmt.record(lines, index, length, path)
        records.append(values)
    return records, length


def _point_table(path, kinematics, per_line, points):
    records, length = _point_records(path, per_line, points)
    if not records:  # a reaction without points
        empty = np.zeros((0, 0))
        return PointTable(_path(path), structured([], kinematics + ["value", "total"]), empty, empty.copy())
    with_y = (length - len(kinematics) - 2) % 2 == 1
    names = kinematics + (["y"] if with_y else []) + ["value", "total"]
    lead = len(names) - 2
    datasets = (length - lead - 2) // 2
    array = np.array(records, dtype=float).reshape(len(records), length)
    pairs = array[:, lead:lead + 2 * datasets]
    kept = np.concatenate([array[:, :lead], array[:, length - 2:]], axis=1)
    return PointTable(_path(path), structured(kept, names), pairs[:, 0::2].copy(), pairs[:, 1::2].copy())


def read_reaction_points(path, points=None):
    """output/<code>.dat, all points of a reaction (q2, x, [y], value, total
    and the data sets' values and errors). `points` (the sum of the counts of
    <code>q2.dat) settles the record length when every line is full."""
    return _point_table(path, ["q2", "x"], 22, points)


def read_points(path, points=None):
    """output/<code>_<q2>.dat, the points of one Q2 group (x, [y], value,
    total and the data sets' values and errors); `points` as for
    read_reaction_points."""
    return _point_table(path, ["x"], 21, points)


@dataclass
class ReactionPoints:
    """The per-reaction files of one reaction: the Q2 index (`groups`: q2 and
    number of points), all points, and the per-Q2 tables by their Q2."""
    reaction: int
    groups: np.recarray
    all: Optional[PointTable]
    by_q2: Dict[float, PointTable]


def _reaction_points(output, reaction):
    groups = read_q2_index(output / ("%dq2.dat" % reaction))
    counts = {"%.2f" % q2: int(n) for q2, n in zip(groups.q2, groups.points)}
    every = output / ("%d.dat" % reaction)
    table = read_reaction_points(every, int(groups.points.sum()) or None) if every.exists() else None
    by_q2 = {}
    for path in sorted(output.glob("%d_*.dat" % reaction)):
        q2 = path.name[len("%d_" % reaction):-len(".dat")]
        by_q2[float(q2)] = read_points(path, counts.get(q2))
    return ReactionPoints(reaction, groups, table, by_q2)


# ---------------------------------------------------------------- the printout
@dataclass
class Printout:
    """What a run's printout says about the fit: the fitted shifts of the
    sources (`shifts`: source, name, shift, error; the last reporting pass),
    the chi2 without the source penalties, the total chi2 and ndf (averaging
    runs), and in extraction runs the chi2/dof lines (`chi2_dof`, by the text
    in parentheses: (chi2, dof))."""
    text: str
    shifts: np.recarray
    chi2_excluding_systematics: Optional[float] = None
    chi2: Optional[float] = None
    ndf: Optional[int] = None
    chi2_dof: Dict[str, tuple] = field(default_factory=dict)


_SHIFT_LINE = re.compile(r"^[ 0-9]{2}[0-9]  ")


def read_printout(text_or_path):
    """The fit results of a run's printout (a text with a newline, or a file)."""
    text = text_or_path
    if isinstance(text, os.PathLike) or "\n" not in text:
        text = Path(text).read_text()
    lines = text.splitlines()
    starts = [i for i, line in enumerate(lines) if line.strip() == "Fitted systematics:"]
    shifts = []
    if starts:
        for line in lines[starts[-1] + 2:]:
            if not _SHIFT_LINE.match(line):
                break
            shifts.append((integer(line[:3]), line[5:37].strip(), real(line[37:47]), real(line[47:57])))
    dtype = [("source", np.int64), ("name", "U32"), ("shift", np.float64), ("error", np.float64)]
    printout = Printout(text, np.array(shifts, dtype=dtype).view(np.recarray))
    for line in lines:
        if line.startswith("Chi2 EXCLUDING systematics="):
            printout.chi2_excluding_systematics = real(line[27:37])
        elif line.startswith("TOTAL Chi2/ndf="):
            printout.chi2, printout.ndf = real(line[15:25]), integer(line[26:30])
        elif line.startswith("chi2/dof (") and "=" in line:
            label = line[line.index("(") + 1:line.index(")")]
            chi2, dof = line.split("=", 1)[1].split("/")
            printout.chi2_dof[label] = (float(chi2), int(dof))
    return printout


# ---------------------------------------------------------------- a whole run
@dataclass
class Run:
    """The result files of a run, read (None or empty where a file is missing).

    xsec, per_q2: by reaction code; table: output/tab.dat; f2, fl: the tables
    of an extraction; covar, var: the matrices with their parameter lists;
    eigenvalues, eigenvectors (columns); printout: the fit results of the
    printout when it is known (corvane.log of the run directory, or given).
    """
    directory: Path
    output: Path
    xsec: Dict[int, np.recarray] = field(default_factory=dict)
    chi2map: Optional[np.recarray] = None
    table: Optional[TableFile] = None
    f2: Optional[TableFile] = None
    fl: Optional[TableFile] = None
    xf3: Optional[TableFile] = None
    f2fl: Optional[np.recarray] = None
    f2flcor: Optional[np.recarray] = None
    f2flcorst: Optional[np.recarray] = None
    xf3cor: Optional[np.recarray] = None
    xf3corst: Optional[np.recarray] = None
    covar: Optional[Matrix] = None
    var: Optional[Matrix] = None
    eigenvalues: Optional[np.ndarray] = None
    eigenvectors: Optional[np.ndarray] = None
    per_q2: Dict[int, ReactionPoints] = field(default_factory=dict)
    printout: Optional[Printout] = None

    @property
    def shifts(self):
        """The fitted source shifts of the printout (source, name, shift, error)."""
        return None if self.printout is None else self.printout.shifts


_SINGLE_FILES = {
    "chi2map": ("chi2map.dat", read_chi2map),
    "table": ("tab.dat", read_table),
    "f2": ("f2.dat", read_table),
    "fl": ("fl.dat", read_table),
    "xf3": ("xf3.dat", read_table),
    "f2fl": ("f2fl.dat", read_f2fl),
    "f2flcor": ("f2flcor.dat", read_f2flcor),
    "f2flcorst": ("f2flcorst.dat", read_f2flcor),
    "xf3cor": ("xf3cor.dat", read_xf3cor),
    "xf3corst": ("xf3corst.dat", read_xf3cor),
    "covar": ("covar.dat", read_covar),
    "var": ("var.dat", read_var),
    "eigenvalues": ("eigvalues.dat", read_eigenvalues),
    "eigenvectors": ("eigvectors.dat", read_eigenvectors),
}


def read_run(directory, output=None, printout=None):
    """Reads every result file of a run. `directory` is the run's working
    directory (holding output/) or the result directory itself; `output`
    names the result directory when it is elsewhere; `printout` is the
    printout's text or file (default: corvane.log of the directory, if any)."""
    directory = Path(directory)
    if output is not None:
        output = Path(output) if Path(output).is_absolute() else directory / output
    elif (directory / "output").is_dir():
        output = directory / "output"
    else:
        output = directory
    if not output.is_dir():
        raise FileNotFoundError("no result directory %s" % output)
    run = Run(directory, output)
    for attribute, (name, reader) in _SINGLE_FILES.items():
        if (output / name).exists():
            setattr(run, attribute, reader(output / name))
    if run.f2fl is not None and run.xf3 is not None and run.fl is None:
        run.f2fl = read_f2fl(output / "f2fl.dat", ("xf3",))  # F2 and xF3 only
    for path in sorted(output.glob("xsec*")):
        if path.name[4:].isdigit():
            run.xsec[int(path.name[4:])] = read_xsec(path)
    for path in sorted(output.glob("*q2.dat")):
        if path.name[:-6].isdigit():
            reaction = int(path.name[:-6])
            run.per_q2[reaction] = _reaction_points(output, reaction)
    if printout is None and (directory / "corvane.log").exists():
        printout = directory / "corvane.log"
    if printout is not None:
        run.printout = read_printout(printout)
    return run


def dataframe(table):
    """A pandas DataFrame of a record array (or of a PointTable's points with
    the data sets' columns value_<d> and error_<d>). Needs pandas."""
    try:
        import pandas
    except ImportError:
        raise ImportError("corvane.dataframe needs pandas (pip install pandas)") from None
    if isinstance(table, PointTable):
        frame = pandas.DataFrame({name: table.points[name] for name in table.points.dtype.names})
        for d in range(table.measured.shape[1]):
            frame["value_%d" % (d + 1)] = table.measured[:, d]
            frame["error_%d" % (d + 1)] = table.measured_error[:, d]
        return frame
    if isinstance(table, Block):
        return dataframe(table.points)
    return pandas.DataFrame({name: np.asarray(table[name]) for name in table.dtype.names})
