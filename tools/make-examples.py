#!/usr/bin/env python3
"""Writes the measurement and grid files of the examples from the program's own
theory tables (through the helper build/tools/theory_values):

  examples/average     two NC e+p data sets at one beam energy, different binnings
  examples/extraction  reduced cross sections at three proton beam energies
  examples/charm       two charm F2 data sets, different binnings
  examples/xf3         NC e+p at three beam energies and e-p at one: F2, FL and xF3

Every measured value is the theory value moved by the true shifts of the
correlated sources and smeared by its statistical and uncorrelated errors; the
true shifts are written to truth.txt beside the steering, so that a run can be
checked against them. Fixed seeds: the files are the same on every run.

Usage: tools/make-examples.py [--build DIR]   (default DIR: build)
"""
import argparse
import math
import pathlib
import random
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent
S_920 = 101200.0  # 4 * 27.5 GeV * 920 GeV, the reference energy of the examples


class Theory:
    """Batch calls of the theory helper: (reaction, Q2, x, s) -> (value, F2, FL, xF3)."""

    def __init__(self, build):
        self.exe = ROOT / build / "tools" / "theory_values"
        if not self.exe.exists():
            subprocess.run(["cmake", "--build", str(ROOT / build), "--target", "theory_values"], check=True)

    def values(self, reaction, points):
        text = "".join(f"{reaction} {q2!r} {x!r} {s!r}\n" for q2, x, s in points)
        out = subprocess.run([str(self.exe)], input=text, capture_output=True, text=True, check=True).stdout
        rows = [tuple(float(v) for v in line.split()[3:]) for line in out.splitlines()]
        assert len(rows) == len(points)
        return rows


def nice(v, digits=2):
    """v rounded to `digits` significant digits (bin centres as an experiment quotes them)."""
    e = math.floor(math.log10(abs(v))) - digits + 1
    return round(v / 10**e) * 10**e


def fmt_x(x):
    return f"{x:.6g}"


# ---------------------------------------------------------------- grid logic
def nearest(values, v):
    """First index of the smallest |values[i] - v| (ties to the lowest index), as the program does."""
    best, dist = 0, 1e10
    for i, w in enumerate(values):
        if abs(w - v) < dist:
            best, dist = i, abs(w - v)
    return best


def node_of(grid, q2, x):
    j = nearest([q for q, _ in grid], q2)
    i = nearest(grid[j][1], x)
    return j, i


def write_grid(path, title, grid):
    nx = len(grid[0][1])
    assert all(len(xs) == nx for _, xs in grid)
    lines = [f"* {title}", f" {len(grid)} {nx}"]
    lines += [f"  {q2:8g}" + "".join(f"  {fmt_x(x):>9}" for x in xs) for q2, xs in grid]
    path.write_text("\n".join(lines) + "\n")


# ---------------------------------------------------------------- data sets
class Source:
    """A correlated source: global number, name, and its error in percent at a point."""

    def __init__(self, number, name, percent):
        self.number, self.name, self.percent = number, name, percent


def measure(rng, truth, theory_values, points, stat, uncor, sources):
    """Rows (q2, x, value, stat %, uncor %, source % ...) smeared around the theory."""
    rows = []
    for (q2, x, y), t in zip(points, theory_values):
        gammas = [src.percent(q2, x, y) for src in sources]
        s, u = stat(q2, x, y), uncor(q2, x, y)
        shift = sum(truth[src.number] * g for src, g in zip(sources, gammas)) / 100
        value = t * (1 + shift + rng.gauss(0, 1) * s / 100 + rng.gauss(0, 1) * u / 100)
        rows.append((q2, x, value, s, u, gammas))
    return rows


def write_set(path, title, rows, sources, reaction, s):
    ncol = 1 + len(sources)
    names = ", ".join(src.name for src in sources)
    header = [
        f" {title}",
        f" Columns: Q2, x, value, stat (%), uncorrelated (%), correlated (%): {names}.",
        "&FHEAD",
        f"  NF2FILE = {len(rows)}, NSFILE = {ncol},",
        "  SYSTYPE = 0, " + ", ".join(str(src.number) for src in sources) + ",",
        f"  PERCENT(0) = {ncol + 1}*T,",
        f"  REACTION = {reaction},",
        f"  CMEEXP = {s:.1f},",
        "&END",
        "*     Q2          x      value   stat   unc" + "".join(f"  {'s' + str(src.number):>6}" for src in sources),
    ]
    body = [
        f"  {q2:7g}  {fmt_x(x):>9}  {v:8.5f}  {st:5.2f}  {u:4.2f}" + "".join(f"  {g:6.2f}" for g in gs)
        for q2, x, v, st, u, gs in rows
    ]
    path.write_text("\n".join(header + body) + "\n")


def write_truth(path, truth, names):
    lines = ["# true shifts of the correlated sources (in units of their errors) used to make the data"]
    lines += [f"{k:3d}  {names[k - 1]:32s} {truth[k]:8.4f}" for k in sorted(truth)]
    path.write_text("\n".join(lines) + "\n")


def write_steering(path, comment, entries, names):
    lines = [f" {c}" for c in comment] + ["&INPUT"]
    lines += [f"  {k:8s} = {v}," for k, v in entries]
    lines += ["&END", "&SYST", f"  NSYSTOT = {len(names)},", "  SYSNAM  ="]
    lines += [f"    '{n}'," for n in names]
    lines += ["&END"]
    path.write_text("\n".join(lines) + "\n")


def place(grid, candidates):
    """Keeps the candidate points (q2, x) that land on distinct grid nodes, in order."""
    taken, kept = set(), []
    for q2, x in candidates:
        node = node_of(grid, q2, x)
        if node not in taken:
            taken.add(node)
            kept.append((q2, x))
    return kept


def clip(v, lo, hi):
    return max(lo, min(hi, v))


# ---------------------------------------------------------------- (a) average
def make_average(theory):
    rng = random.Random(20261)
    out = ROOT / "examples" / "average"
    (out / "data").mkdir(parents=True, exist_ok=True)
    s = S_920
    q2_a = [5, 6.5, 8.5, 12, 15, 20, 25, 35, 45, 60, 90, 120, 150, 200, 250, 300, 400, 500, 650, 800, 1000]
    y_a = [0.75, 0.5, 0.3, 0.18, 0.1, 0.05, 0.02, 0.008]
    grid = [(q2, [nice(q2 / (s * y)) for y in y_a]) for q2 in q2_a]
    write_grid(out / "data" / "grid.dat", "Common grid: the bins of set A (Q2 line, then its x nodes)", grid)

    def kinematic(q2, x):
        y = q2 / (s * x)
        return 0.004 < y < 0.9 and x <= 0.4

    points_a = [(q2, x) for q2, xs in grid for x in xs if kinematic(q2, x)]
    q2_b = [4.5, 7, 10, 14, 18, 22, 27, 35, 45, 55, 70, 90, 110, 140, 180, 230, 280, 350, 450, 550, 700, 900]
    y_b = [0.6, 0.35, 0.2, 0.12, 0.07, 0.035, 0.015]
    cand_b = [(q2, nice(q2 / (s * y))) for q2 in q2_b for y in y_b]
    points_b = place(grid, [p for p in cand_b if kinematic(*p) and p[0] <= 700])

    names = ["A_normalisation", "A_electron_energy_scale", "A_electron_angle", "A_hadronic_energy_scale",
             "A_photoproduction_bg", "B_normalisation", "B_electron_energy_scale", "B_hadronic_energy_scale",
             "B_radiative_corrections"]
    truth = {k: rng.gauss(0, 1) for k in range(1, len(names) + 1)}
    src_a = [
        Source(1, names[0], lambda q2, x, y: 1.2),
        Source(2, names[1], lambda q2, x, y: clip(0.06 / y, 0, 2.5) - 0.4),
        Source(3, names[2], lambda q2, x, y: -0.3 * (1 + math.log(q2 / 5) / 4)),
        Source(4, names[3], lambda q2, x, y: clip(1.1 * math.sqrt(0.02 / y), 0, 2.0)),
        Source(5, names[4], lambda q2, x, y: 1.8 * (y / 0.75) ** 3),
    ]
    src_b = [
        Source(6, names[5], lambda q2, x, y: 2.0),
        Source(7, names[6], lambda q2, x, y: clip(0.05 / y, 0, 2.0) + 0.2),
        Source(8, names[7], lambda q2, x, y: -clip(0.9 * math.sqrt(0.03 / y), 0, 2.5)),
        Source(9, names[8], lambda q2, x, y: 0.6 * y + 0.2),
    ]
    # Statistical errors follow the event counts: they grow with Q2 and at high y.
    stat_a = lambda q2, x, y: 0.5 * (q2 / 5) ** 0.4 * (1 + 1.5 * y * y)  # noqa: E731
    stat_b = lambda q2, x, y: 0.7 * (q2 / 5) ** 0.45 * (1 + 2 * y * y)  # noqa: E731
    unc_a = lambda q2, x, y: 0.9 + 0.8 * y  # noqa: E731
    unc_b = lambda q2, x, y: 1.3  # noqa: E731

    for name, pts, stat, unc, srcs, title in [
        ("set_a.dat", points_a, stat_a, unc_a, src_a, "Set A: NC e+p reduced cross sections, 27.5 x 920 GeV"),
        ("set_b.dat", points_b, stat_b, unc_b, src_b, "Set B: NC e+p reduced cross sections, 27.5 x 920 GeV"),
    ]:
        kin = [(q2, x, q2 / (s * x)) for q2, x in pts]
        values = [v[0] for v in theory.values(615, [(q2, x, s) for q2, x in pts])]
        rows = measure(rng, truth, values, kin, stat, unc, srcs)
        write_set(out / "data" / name, title, rows, srcs, 615, s)
    write_truth(out / "truth.txt", truth, names)
    write_steering(out / "steering.txt",
                   ["Two NC e+p data sets at one beam energy with different binnings: set B is swum",
                    "to the bins of set A and the two are averaged with nine correlated sources."],
                   [("NF2FILES", 2), ("F2FILES", "'data/set_a.dat', 'data/set_b.dat'"),
                    ("Q2XGRID", "'data/grid.dat'"), ("COMEXP", f"{s:.0f}."), ("NREACT", 1), ("RLIST", 615),
                    ("IOUT", 1311)], names)


# ---------------------------------------------------------------- (b) extraction
def make_extraction(theory):
    rng = random.Random(20262)
    out = ROOT / "examples" / "extraction"
    (out / "data").mkdir(parents=True, exist_ok=True)
    energies = [(920, S_920, 1.0, 1.5), (575, 63250.0, 2.3, 2.5), (460, 50600.0, 2.1, 2.5)]
    q2s = [8.5, 12, 15, 20, 25, 35, 45]
    y_nodes = [0.5, 0.3, 0.18, 0.1, 0.05]
    grid = [(q2, [nice(q2 / (S_920 * y)) for y in y_nodes]) for q2 in q2s]
    write_grid(out / "data" / "grid.dat", "Grid of the extraction: the bin centres of the measurements", grid)
    names = ["norm_920", "norm_575", "norm_460", "electron_energy_scale", "photoproduction_background"]
    truth = {k: rng.gauss(0, 1) for k in range(1, len(names) + 1)}
    files = []
    for n, (ep, s, stat0, norm) in enumerate(energies, start=1):
        pts = [(q2, x) for q2, xs in grid for x in xs if q2 / (s * x) < 0.95]
        kin = [(q2, x, q2 / (s * x)) for q2, x in pts]
        srcs = [
            Source(n, names[n - 1], lambda q2, x, y, norm=norm: norm),
            Source(4, names[3], lambda q2, x, y: 0.3 + 0.9 * y),
            Source(5, names[4], lambda q2, x, y: 1.6 * max(0.0, y - 0.3)),
        ]
        values = [v[0] for v in theory.values(615, [(q2, x, s) for q2, x in pts])]
        rows = measure(rng, truth, values, kin, lambda q2, x, y, a=stat0: a * (1 + 1.5 * y),
                       lambda q2, x, y: 0.8, srcs)
        name = f"hera_{ep}.dat"
        write_set(out / "data" / name, f"Reduced NC cross sections, e+p, 27.5 GeV positrons on {ep} GeV protons",
                  rows, srcs, 615, s)
        files.append(f"'data/{name}'")
    # F2 and FL of the theory at the grid nodes, for the comparison in the figures.
    nodes = [(q2, x) for q2, xs in grid for x in xs]
    lines = ["# Q2  x  F2  FL of the theory the data were made from"]
    lines += [f"{q2:g} {fmt_x(x)} {v[1]:.5f} {v[2]:.5f}"
              for (q2, x), v in zip(nodes, theory.values(615, [(q2, x, S_920) for q2, x in nodes]))]
    (out / "theory_f2fl.txt").write_text("\n".join(lines) + "\n")
    write_truth(out / "truth.txt", truth, names)
    write_steering(out / "steering.txt",
                   ["F2 and FL from NC e+p reduced cross sections measured with 920, 575 and 460 GeV",
                    "protons. All three energies share one slot per grid node (IAVMETH = 1), so each",
                    "node sees up to three values of y; FL is fitted where some measurement reaches",
                    "y = 0.3 (YMAXAVE) and frozen to 0 elsewhere. Sources: one normalisation per",
                    "energy, the electron energy scale and the photoproduction background, both shared."],
                   [("NF2FILES", 3), ("F2FILES", ", ".join(files)), ("Q2XGRID", "'data/grid.dat'"),
                    ("COMEXP", f"{S_920:.0f}."), ("NREACT", 1), ("RLIST", 615), ("YMAXAVE", 0.3),
                    ("IAVMETH", 1), ("IOUT", 11)], names)


# ---------------------------------------------------------------- (c) charm
def make_charm(theory):
    rng = random.Random(20263)
    out = ROOT / "examples" / "charm"
    (out / "data").mkdir(parents=True, exist_ok=True)
    s = S_920
    q2_grid = [5, 7, 12, 18, 32, 60, 120, 200, 350, 650]
    y_grid = [0.5, 0.25, 0.1, 0.04, 0.015]
    grid = [(q2, [nice(q2 / (s * y)) for y in y_grid]) for q2 in q2_grid]
    write_grid(out / "data" / "grid.dat", "Common charm grid: the bins of set A", grid)
    points_a = [(q2, x) for q2, xs in grid for x in xs if 0.01 < q2 / (s * x) < 0.6]
    cand_b = [(q2, nice(q2 / (s * y))) for q2 in [6.5, 8.5, 15, 22, 35, 70, 150, 250, 450]
              for y in [0.4, 0.18, 0.07, 0.025]]
    points_b = place(grid, cand_b)
    names = ["A_luminosity", "A_tracking_efficiency", "A_extrapolation_model", "charm_fragmentation",
             "B_luminosity", "B_impact_parameter_resolution", "B_light_quark_asymmetry"]
    truth = {k: rng.gauss(0, 1) for k in range(1, len(names) + 1)}
    src_a = [
        Source(1, names[0], lambda q2, x, y: 1.8),
        Source(2, names[1], lambda q2, x, y: 3.0),
        Source(3, names[2], lambda q2, x, y: 6.0 * (10 / q2) ** 0.3 - 2.0),
        Source(4, names[3], lambda q2, x, y: 2.5 + 1.5 * y),
    ]
    src_b = [
        Source(5, names[4], lambda q2, x, y: 1.5),
        Source(6, names[5], lambda q2, x, y: -2.5 - 2.0 * y),
        Source(7, names[6], lambda q2, x, y: 4.0 * math.sqrt(0.03 / y) if y < 0.1 else 1.0),
        Source(4, names[3], lambda q2, x, y: 1.5),
    ]
    for name, pts, stat, unc, srcs, title in [
        ("charm_a.dat", points_a, lambda q2, x, y: 6.0 * (q2 / 10) ** 0.25, lambda q2, x, y: 5.0, src_a,
         "Set A: charm F2 from D* mesons"),
        ("charm_b.dat", points_b, lambda q2, x, y: 8.0 * (q2 / 10) ** 0.2, lambda q2, x, y: 4.0, src_b,
         "Set B: charm F2 from displaced vertices"),
    ]:
        kin = [(q2, x, q2 / (s * x)) for q2, x in pts]
        values = [v[0] for v in theory.values(415, [(q2, x, s) for q2, x in pts])]
        rows = measure(rng, truth, values, kin, stat, unc, srcs)
        write_set(out / "data" / name, title, rows, srcs, 415, s)
    write_truth(out / "truth.txt", truth, names)
    write_steering(out / "steering.txt",
                   ["Two charm F2 data sets with different binnings: set B is swum to the bins of set A",
                    "with the charm structure function; one source (the charm fragmentation) is shared."],
                   [("NF2FILES", 2), ("F2FILES", "'data/charm_a.dat', 'data/charm_b.dat'"),
                    ("Q2XGRID", "'data/grid.dat'"), ("COMEXP", f"{s:.0f}."), ("NREACT", 1), ("RLIST", 415),
                    ("IOUT", 1311)], names)


# ---------------------------------------------------------------- (d) xF3
def make_xf3(theory):
    rng = random.Random(20264)
    out = ROOT / "examples" / "xf3"
    (out / "data").mkdir(parents=True, exist_ok=True)
    # (label, reaction, proton energy, s, statistical error at y = 0, normalisation)
    sets = [("ep_920", 615, 920, S_920, 1.0, 1.0), ("em_920", 515, 920, S_920, 1.0, 1.2),
            ("ep_575", 615, 575, 63250.0, 1.8, 2.0), ("ep_460", 615, 460, 50600.0, 1.8, 2.0)]
    q2s = [300, 1000, 3000, 8000]
    y_nodes = [0.6, 0.35, 0.2, 0.1]
    grid = [(q2, [nice(q2 / (S_920 * y)) for y in y_nodes]) for q2 in q2s]
    write_grid(out / "data" / "grid.dat", "Grid of the xF3 extraction: the bin centres at 920 GeV", grid)
    names = [f"norm_{label}" for label, *_ in sets] + ["electron_energy_scale", "photoproduction_background"]
    truth = {k: rng.gauss(0, 1) for k in range(1, len(names) + 1)}
    files = []
    for n, (label, reaction, ep, s, stat0, norm) in enumerate(sets, start=1):
        pts = [(q2, x) for q2, xs in grid for x in xs if q2 / (s * x) < 0.95]
        # No measurement where the cross section nearly vanishes (x near 1).
        values = [v[0] for v in theory.values(reaction, [(q2, x, s) for q2, x in pts])]
        pts, values = [p for p, v in zip(pts, values) if v > 0.05], [v for v in values if v > 0.05]
        kin = [(q2, x, q2 / (s * x)) for q2, x in pts]
        srcs = [
            Source(n, names[n - 1], lambda q2, x, y, norm=norm: norm),
            Source(5, names[4], lambda q2, x, y: 0.3 + 0.9 * y),
            Source(6, names[5], lambda q2, x, y: 1.6 * max(0.0, y - 0.3)),
        ]
        rows = measure(rng, truth, values, kin, lambda q2, x, y, a=stat0: a * (1 + y), lambda q2, x, y: 0.8, srcs)
        lepton = "positrons" if reaction == 615 else "electrons"
        process = "e+p" if reaction == 615 else "e-p"
        name = f"hera_{label}.dat"
        write_set(out / "data" / name, f"Reduced NC cross sections, {process}, 27.5 GeV {lepton} on {ep} GeV protons",
                  rows, srcs, reaction, s)
        files.append(f"'data/{name}'")
    nodes = [(q2, x) for q2, xs in grid for x in xs]
    lines = ["# Q2  x  F2  FL  xF3 of the theory the data were made from"]
    lines += [f"{q2:g} {fmt_x(x)} {v[1]:.5f} {v[2]:.5f} {v[3]:.5f}"
              for (q2, x), v in zip(nodes, theory.values(615, [(q2, x, S_920) for q2, x in nodes]))]
    (out / "theory_f2fl.txt").write_text("\n".join(lines) + "\n")
    write_truth(out / "truth.txt", truth, names)
    write_steering(out / "steering.txt",
                   ["F2, FL and xF3 from NC reduced cross sections: e+p with 920, 575 and 460 GeV",
                    "protons and e-p with 920 GeV protons. With IAVMETH = 11 electron and positron data",
                    "of a node share one grid point with three parameters; xF3 is fitted where both",
                    "charges measure, FL where some measurement reaches y = 0.3 (YMAXAVE) and the",
                    "energies differ. Sources: one normalisation per data set, the electron energy",
                    "scale and the photoproduction background, both shared."],
                   [("NF2FILES", 4), ("F2FILES", ", ".join(files)), ("Q2XGRID", "'data/grid.dat'"),
                    ("COMEXP", f"{S_920:.0f}."), ("NREACT", 2), ("RLIST", "615, 515"), ("YMAXAVE", "0.3, 0.3"),
                    ("IAVMETH", 11), ("IOUT", 11)], names)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="build directory holding tools/theory_values")
    args = parser.parse_args()
    theory = Theory(args.build)
    make_average(theory)
    make_extraction(theory)
    make_charm(theory)
    make_xf3(theory)


if __name__ == "__main__":
    main()
