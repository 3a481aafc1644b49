"""Readers of a Corvane run directory for tools/plot and tools/export.

A run directory holds steering.txt, the measurement files it names, output/
with the result files and usually the printout corvane.log. Everything here
reads those files as the program writes them; nothing computes physics beyond
the kinematics of y and the FL coefficient.
"""
import math
import os
import pathlib
import re
import tempfile

import numpy as np


# ------------------------------------------------------------------ writing
def write_atomic(path, write):
    """Calls write(file) on a temporary file beside `path`, then renames it over `path`.

    A reader sees the old file or the new one, never half of one; a symlink at
    `path` is replaced, not followed. On failure the temporary file is removed
    and `path` is left as it was.
    """
    path = pathlib.Path(path)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out:
            write(out)
            out.flush()
            os.fsync(out.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def write_text_atomic(path, text):
    write_atomic(path, lambda out: out.write(text.encode()))


# ------------------------------------------------------------------ group format
_TOKEN = re.compile(r"""\s*(?:'((?:[^']|'')*)'|"((?:[^"]|"")*)"|(\()\s*(\d+)\s*\)|(=)|(,)|([^\s,='"()]+))""")


def read_group(text, name):
    """The assignments of group &NAME in `text`: {KEY: {index: value text}}.

    Follows the group format of the steering and of the measurement-file
    headers: text before the group is skipped, the group ends at &END or at
    '/', KEY = v1, v2 fills from index 1 (KEY(k) = ... from k), n*v repeats v.
    Quoted texts keep their content; other values stay text. Keys are upper case.
    """
    start = re.search(r"&" + name + r"\b", text, re.I)
    if not start:
        return {}
    body = text[start.end():]
    items, pos = [], 0
    while pos < len(body):
        if body[pos].isspace():
            pos += 1
            continue
        if body[pos] == "/" or body[pos] == "&":
            break
        m = _TOKEN.match(body, pos)
        if not m or m.end() == pos:
            break
        pos = m.end()
        if m.group(1) is not None or m.group(2) is not None:
            quoted = m.group(1) if m.group(1) is not None else m.group(2)
            items.append(("text", quoted.replace("''", "'").replace('""', '"')))
        elif m.group(3):
            items.append(("index", int(m.group(4))))
        elif m.group(5):
            items.append(("=", None))
        elif m.group(6):
            continue
        else:
            items.append(("word", m.group(7)))
    group, key, index, i = {}, None, 1, 0
    while i < len(items):
        kind, value = items[i]
        ahead = [t[0] for t in items[i + 1:i + 3]]
        if kind == "word" and ahead[:1] == ["="]:
            key, index, i = value.upper(), 1, i + 2
            group.setdefault(key, {})
            continue
        if kind == "word" and ahead == ["index", "="]:
            key, index, i = value.upper(), items[i + 1][1], i + 3
            group.setdefault(key, {})
            continue
        i += 1
        if key is None or kind not in ("word", "text"):
            continue
        count, single = 1, value
        if kind == "word" and re.match(r"^\d+\*", value):
            count, single = value.split("*", 1)
            count = int(count)
            if single.startswith("'") or single.startswith('"') or not single:
                single = single.strip("'\"")
        for _ in range(count):
            group[key][index] = single
            index += 1
    return group


def values(group, key):
    """The values of an array key in index order (entries 1, 2, ... as given)."""
    entries = group.get(key, {})
    return [entries[k] for k in sorted(entries)]


def number(group, key, default):
    entries = group.get(key, {})
    if not entries:
        return default
    text = entries[min(entries)].upper().replace("D", "E")
    return float(text)


def logical(group, key):
    entries = group.get(key, {})
    return bool(entries) and entries[min(entries)].upper().strip(".").startswith("T")


class Steering:
    """The settings of a run that the figures and the export need."""

    def __init__(self, text):
        inp, syst = read_group(text, "INPUT"), read_group(text, "SYST")
        self.iout = int(number(inp, "IOUT", 0))
        self.iavmeth = int(number(inp, "IAVMETH", 0))
        self.logave = logical(inp, "LOGAVE")
        self.comexp = number(inp, "COMEXP", 0.0)
        nreact = int(number(inp, "NREACT", 0))
        self.rlist = [int(float(v)) for v in values(inp, "RLIST")][:nreact]
        nfiles = int(number(inp, "NF2FILES", 0))
        self.files = values(inp, "F2FILES")[:nfiles]
        self.sysnam = values(syst, "SYSNAM")[:int(number(syst, "NSYSTOT", 0))]

    @property
    def extraction(self):
        """Structure functions fitted (IAVMETH not 0): f2.dat and fl.dat instead of tab.dat."""
        return self.iavmeth != 0

    @property
    def xf3(self):
        """xF3 fitted (tens digit of IAVMETH 1): e- and e+ data share grid points, xf3.dat."""
        return self.iavmeth // 10 % 10 == 1


def read_steering(run):
    path = pathlib.Path(run) / "steering.txt"
    return Steering(path.read_text(errors="replace") if path.exists() else "")


class DataSet:
    def __init__(self, number, name, reaction, s):
        self.number, self.name, self.reaction, self.s = number, name, reaction, s

    @property
    def label(self):
        return pathlib.Path(self.name).stem


def read_data_sets(run, steering):
    """The data sets of the run in order, with the reaction and s of their headers.

    The header's REACTION keeps the previous file's value when not given and
    CMEEXP defaults to COMEXP, as in the program. A file that cannot be read
    gives reaction 0 and s = COMEXP.
    """
    sets, reaction = [], 0
    for n, name in enumerate(steering.files, start=1):
        path = pathlib.Path(run) / name
        try:
            head = read_group(path.read_text(errors="replace"), "FHEAD")
        except OSError:
            head = {}
        reaction = int(number(head, "REACTION", reaction))
        sets.append(DataSet(n, name, reaction, number(head, "CMEEXP", steering.comexp)))
    return sets


# ------------------------------------------------------------------ reactions
def process_words(code):
    """(process, quantity label in mathtext, HEPData reaction) of a reaction code."""
    base = code % 10000 if code >= 10000 else code
    lepton = {515: "e^-p", 615: "e^+p", 3515: "e^-p", 3615: "e^+p"}.get(base)
    if code == 415:
        return "charm production in e$^{\\pm}$p", r"$F_2^{c\bar c}$", "E+- P --> E+- CHARM X"
    if code in (515, 615):
        return f"NC ${lepton}$", r"$\sigma_{r}$", "E+ P --> E+ X" if code == 615 else "E- P --> E- X"
    if code in (3515, 3615):
        return (f"CC ${lepton}$", r"$\mathrm{d}^2\sigma_{CC}/\mathrm{d}x\,\mathrm{d}Q^2$",
                "E+ P --> NUEBAR X" if code == 3615 else "E- P --> NUE X")
    if single_differential(code):
        return (f"NC ${lepton}$", r"$\mathrm{d}\sigma/\mathrm{d}Q^2$",
                "E+ P --> E+ X" if base == 615 else "E- P --> E- X")
    return f"reaction {code}", "value", "E P --> E X"


def single_differential(code):
    return code in (10515, 20515, 10615, 20615)


def sqrt_s_words(energies):
    """'√s = 318 GeV' or '√s = 225, 251, 318 GeV' for a list of s in GeV²."""
    roots = sorted({round(math.sqrt(s)) for s in energies if s > 0})
    if not roots:
        return ""
    return r"$\sqrt{s}$ = " + ", ".join(str(r) for r in roots) + " GeV"


def fl_coefficient(q2, x, s):
    y = q2 / (s * x)
    return y * y / (1 + (1 - y) ** 2)


def xf3_coefficient(q2, x, s):
    """Y-/Y+ at y = Q2/(s x): sigma = F2 - f_L FL - e f_3 xF3, e = +1 for e+p (615), -1 for e-p."""
    y = q2 / (s * x)
    return (1 - (1 - y) ** 2) / (1 + (1 - y) ** 2)


# ------------------------------------------------------------------ fixed-width numbers
def _field(text):
    text = text.strip()
    if not text:
        return None
    if "*" in text:  # a value that did not fit its field
        return math.nan
    return float(text.replace("D", "E"))


def fields(line, width):
    """The numbers of a record of fields `width` columns wide (they may run together)."""
    line = line.rstrip("\n")
    out = [_field(line[k:k + width]) for k in range(0, len(line), width)]
    return [v for v in out if v is not None]


# ------------------------------------------------------------------ per-Q2 files
class Q2Group:
    def __init__(self, q2, x, y, data, ave, etot):
        self.q2, self.x, self.y = q2, x, y
        self.data = data  # [(values, errors)] per data set of the reaction, 0 and 0 where absent
        self.ave, self.etot = ave, etot


def read_q2_groups(output, reaction, nsets, with_y):
    """The Q2 groups of a reaction from output/<r>q2.dat and output/<r>_<Q2>.dat.

    `nsets` is the number of data sets of the reaction (the value/error pairs
    of each record), `with_y` whether the records carry y (units digit of IOUT
    3 or 4). Groups whose file is missing are skipped.
    """
    output = pathlib.Path(output)
    listing = output / f"{reaction}q2.dat"
    if not listing.exists():
        return []
    width = 1 + with_y + 2 * nsets + 2
    groups = []
    for line in listing.read_text().splitlines():
        if not line.strip():
            continue
        q2 = float(line[:8])
        path = output / f"{reaction}_{q2:.2f}.dat"
        if not path.exists():
            continue
        numbers = [v for row in path.read_text().splitlines() for v in fields(row, 13)]
        if len(numbers) % width:
            raise ValueError(f"{path}: {len(numbers)} numbers are not records of {width}")
        rec = np.array(numbers, dtype=float).reshape(-1, width)
        first = 1 + with_y
        data = [(rec[:, first + 2 * d], rec[:, first + 2 * d + 1]) for d in range(nsets)]
        groups.append(Q2Group(q2, rec[:, 0], rec[:, 1] if with_y else None, data, rec[:, -2], rec[:, -1]))
    return groups


# ------------------------------------------------------------------ block tables
class Block:
    """One reaction block of tab.dat (variant 3), f2.dat, fl.dat or xf3.dat."""

    def __init__(self, header):
        # (I5,A8,2I3,I5,F10.3,1X,A1,100I2)
        self.npoints = int(header[0:5])
        self.kind = header[5:13].strip()
        self.nsys = int(header[13:16])
        code = header[19:24].strip()
        self.reaction = int(code) if code and "*" not in code else 0
        self.s = float(header[24:34]) if "*" not in header[24:34] else math.nan
        self.points = []  # [x, y, q2, value, stat, uncor, total, [rotated, percent or absolute]]

    @property
    def structure_function(self):
        return self.kind in ("F2", "FL", "XF3")

    def rotated_absolute(self, point):
        """The signed rotated errors in the units of the value (tab.dat gives percent)."""
        value, rotated = point[3], point[7]
        return list(rotated) if self.structure_function else [value * r / 100 for r in rotated]


def read_blocks(path):
    """Blocks of an averaged table with rotated sources."""
    path = pathlib.Path(path)
    lines = [line for line in path.read_text().splitlines() if not line.startswith("*")]
    blocks, k = [], 0
    if lines and len(lines[0].split()) == 1:  # the source count of tab.dat
        k = 1
    while k < len(lines):
        if not lines[k].strip():
            k += 1
            continue
        if len(lines[k]) < 34 or lines[k][5:13].strip() not in ("AVE", "F2", "FL", "XF3"):
            raise ValueError(f"{path}: line '{lines[k]}' is not a block header of a table with rotated "
                             "sources (write tab.dat with the hundreds digit of IOUT 3)")
        block = Block(lines[k])
        k += 1
        for _ in range(block.npoints):
            if k >= len(lines):
                raise ValueError(f"{path}: the block of reaction {block.reaction} ends early")
            point = fields(lines[k], 14)
            k += 1
            rotated = []
            while len(rotated) < block.nsys:
                if k >= len(lines):
                    raise ValueError(f"{path}: the block of reaction {block.reaction} ends early")
                rotated += fields(lines[k], 8)
                k += 1
            if len(point) < 7:
                raise ValueError(f"{path}: a point record of reaction {block.reaction} has {len(point)} values")
            block.points.append(point[:7] + [rotated])
        blocks.append(block)
    return blocks


def frozen(block, point):
    """An FL (or xF3) that the decoupling fixed: value 0, uncorrelated error 1, no source columns."""
    return block.kind in ("FL", "XF3") and point[3] == 0 and all(r == 0 for r in point[7])


# ------------------------------------------------------------------ covariance files
def read_parameter_list(path):
    """(kinds list rows [k, reaction, q2, x, ...], matrix rows) of output/covar.dat or var.dat."""
    lines = pathlib.Path(path).read_text().splitlines()
    n = int(lines[0])
    listing = [[float(t) for t in line.split()] for line in lines[1:1 + n]]
    matrix = np.array([[float(t) for t in line.split()] for line in lines[1 + n:1 + 2 * n]], dtype=float)
    if len(listing) != n or matrix.shape != (n, n + 1):
        raise ValueError(f"{path}: expected {n} list records and {n} matrix rows of {n + 1} values")
    return listing, matrix[:, 1:]


def read_correlation(output):
    """(list records, correlation matrix) of output/covar.dat, or None."""
    path = pathlib.Path(output) / "covar.dat"
    return read_parameter_list(path) if path.exists() else None


def read_covariance(output):
    """The covariance of the averaged parameters as the inverse of output/var.dat, or None."""
    path = pathlib.Path(output) / "var.dat"
    if not path.exists():
        return None
    listing, inverse = read_parameter_list(path)
    return listing, np.linalg.inv(inverse)


def read_xf3_correlation(output, name="xf3cor.dat"):
    """{(q2, x): (errors F2, FL, xF3, correlations F2-FL, F2-xF3, FL-xF3)} of output/xf3cor.dat
    (or xf3corst.dat), or {}; FL's entries are 0 without FL."""
    path = pathlib.Path(output) / name
    if not path.exists():
        return {}
    table = {}
    for line in path.read_text().splitlines():
        if line.strip():
            q2, x = _field(line[0:10]), _field(line[10:22])
            table[(q2, x)] = tuple(_field(line[a:a + 10]) for a in range(22, 82, 10))
    return table


def read_f2fl_correlation(output):
    """{(q2, x): (error F2, error FL, correlation)} of output/f2flcor.dat, or {}."""
    path = pathlib.Path(output) / "f2flcor.dat"
    if not path.exists():
        return {}
    table = {}
    for line in path.read_text().splitlines():
        if line.strip():
            q2, x, e2, el, rho = (_field(line[a:b]) for a, b in ((0, 10), (10, 22), (22, 32), (32, 42), (42, 52)))
            table[(q2, x)] = (e2, el, rho)
    return table


# ------------------------------------------------------------------ averaging checks
def read_chi2map(output):
    """Rows (data set, measurements at the point, Q2, x, pull, value, shifted value), or None."""
    path = pathlib.Path(output) / "chi2map.dat"
    if not path.exists():
        return None
    rows = [[float(t) for t in line.split()] for line in path.read_text().splitlines() if line.strip()]
    return np.array(rows, dtype=float).reshape(-1, 7)


def read_xsec(output, reaction):
    """Rows (Q2, x, y, value, uncorrelated, correlated, total error) of output/xsec<r>, or None."""
    path = pathlib.Path(output) / f"xsec{reaction}"
    if not path.exists():
        return None
    rows = [[_field(line[0:10]), _field(line[10:24])] + fields(line[24:], 14)
            for line in path.read_text().splitlines() if line.strip()]
    return np.array(rows, dtype=float).reshape(-1, 7)


def chi2_per_data_set(steering, sets, output):
    """{data set: (χ², measurements)} of an averaging run, from chi2map.dat and the xsec files.

    The map gives per measurement the pull r/√(σ² − EUNC²) and the residual r
    (average − measurement moved by the shifts); with EUNC of the average the
    χ² term (r/σ)² follows without σ: pull²·r²/(r² + pull²·EUNC²). A
    measurement alone at its point adds 0. Data sets whose points cannot be
    matched to one grid point by (reaction, Q2, x) are left out.
    """
    cmap = read_chi2map(output)
    if cmap is None or steering.extraction:
        return {}
    averages = {}
    for r in steering.rlist:
        rows = read_xsec(output, r)
        if rows is not None:
            averages[r] = rows
    result, unmatched = {}, set()
    for ds, _, q2, x, pull, _, shifted in cmap:
        d = int(ds)
        rows = averages.get(sets[d - 1].reaction) if 0 < d <= len(sets) else None
        if rows is None:
            unmatched.add(d)
            continue
        near = np.nonzero((np.abs(rows[:, 0] - q2) <= 5e-6 + 1e-6 * q2) &
                          (np.abs(rows[:, 1] - x) <= 5e-7 + 1e-3 * x))[0]
        if len(near) != 1:
            unmatched.add(d)
            continue
        ave, eunc = rows[near[0], 3], rows[near[0], 4]
        if steering.logave:
            ave, eunc = math.log(ave), eunc / ave
        r = ave - shifted
        term = pull * pull * r * r / (r * r + pull * pull * eunc * eunc) if r else 0.0
        chi2, n = result.get(d, (0.0, 0))
        result[d] = (chi2 + term, n + 1)
    return {d: v for d, v in result.items() if d not in unmatched}


# ------------------------------------------------------------------ printout
SHIFT_LINE = re.compile(r"^\s*(\d+)\s+(\S.*?)\s+(-?\d+\.\d+)\s+(-?\d+\.\d+)\s*$")


def read_shifts(log):
    """(number, name, shift, error) from the lines after "Fitted systematics:" (the last block)."""
    log = pathlib.Path(log)
    if not log.exists():
        return []
    lines = log.read_text(errors="replace").splitlines()
    shifts = []
    for k, line in enumerate(lines):
        if line.strip() == "Fitted systematics:":
            shifts = []
            for follow in lines[k + 1:]:
                m = SHIFT_LINE.match(follow)
                if m:
                    shifts.append((int(m.group(1)), m.group(2).strip(), float(m.group(3)), float(m.group(4))))
                elif shifts:
                    break
    return shifts


def read_total_chi2(log):
    """(χ², ndf) of the run from its printout (last occurrence), or None."""
    log = pathlib.Path(log)
    if not log.exists():
        return None
    text = log.read_text(errors="replace")
    found = re.findall(r"TOTAL Chi2/ndf=\s*(\S+)\s*/\s*(-?\d+)", text)
    found = found or re.findall(r"chi2/dof \(with systematics\) =\s*(\S+)\s*/\s*(-?\d+)", text)
    if not found:
        return None
    chi2, ndf = found[-1]
    try:
        return float(chi2), int(ndf)
    except ValueError:
        return None
