"""Writes the inclusive theory tables: the nine Chebyshev expansions, the four
reference NC helicity tables, the eight reduced cross-section tables with their
parameter variations and the fractal parameter file, plus the comparison with
the quoted values and the test fixture.

usage: generate_inclusive.py TABLE_DIR FIXTURE_DIR COMPARISON_MARKDOWN"""
import math
import sys

import numpy as np
from scipy.optimize import least_squares

from inclusive_theory import StructureFunctions, start
from pdf_inputs import NF5_PARAMETERS, NF5_UNCERTAINTIES

# ---- Chebyshev expansions ----------------------------------------------------
X_MIN, X_MAX = 1.1e-5, 0.97
CHEBYSHEV_POINTS = 256
# Evaluation (series and ln Q2 interpolation between nodes) within this fraction
# of the largest |SF| over x at that Q2.
EVALUATION_ACCURACY = 2e-3
# Truncation: the series with its coefficients rounded to single precision
# misses the full interpolant by less than RELATIVE_ACCURACY of the local value
# plus ABSOLUTE_ACCURACY of the largest |g| at the node, everywhere in x. The
# relative part keeps the steeply falling large-x end (FL, WL, W2 of positrons
# fall by five orders of magnitude towards x = 0.9); the order is capped at 64.
RELATIVE_ACCURACY = 1e-4
ABSOLUTE_ACCURACY = 1e-10
MAX_ORDER = 64
MEMBERS = ["f2nchiq200", "flnchiq200", "f3nchiq200", "w2cehiq200", "wlcehiq200", "w3cehiq200",
           "w2cphiq200", "wlcphiq200", "w3cphiq200"]


# Node pair around the b threshold (Q2 = mb^2 = 20.25): the zero-mass structure
# functions step there, and the interval between the pair holds the step.
B_THRESHOLD_NODES = [20.249, 20.251]


def expansion_nodes():
    q = [4.0] + [4.485 * 1.1268 ** k for k in range(81)] + [71000.0]
    q.append(25.0)
    q += B_THRESHOLD_NODES
    return sorted(float(np.float32(f"{v:.6g}")) for v in q)


def t_to_x(t):
    lo, hi = math.log10(X_MIN), math.log10(X_MAX)
    return 10.0 ** ((t * (hi - lo) + lo + hi) / 2)


def member_values(sf):
    """The nine members' structure functions from a StructureFunctions object."""
    f2, fl, xf3 = sf.nc(+1)  # unpolarised F2 and FL do not depend on the charge
    we, wp = sf.W[-1], sf.W[+1]
    # xF3 of the tables: sigma = F2 - e (Y-/Y+) xF3, i.e. the positron's generalised xF3
    return dict(zip(MEMBERS, [f2, fl, xf3, we[0], we[1], we[2], wp[0], wp[1], wp[2]]))


def chebyshev_fit(g):
    """Coefficients c_0..c_n (c_0 at full weight) of the interpolant at the
    Chebyshev points, truncated at the smallest order n <= MAX_ORDER that meets
    the accuracy with single-precision coefficients."""
    n = len(g)
    k = np.arange(n)
    theta = np.pi * (k + 0.5) / n
    c = np.array([2.0 / n * np.sum(g * np.cos(j * theta)) for j in range(n)])
    c[0] /= 2
    dense = np.cos(np.linspace(0, np.pi, 2001))
    full = np.polynomial.chebyshev.chebval(dense, c)
    bound = RELATIVE_ACCURACY * np.abs(full) + ABSOLUTE_ACCURACY * np.max(np.abs(g))
    for order in range(3, MAX_ORDER + 1):
        trunc = np.polynomial.chebyshev.chebval(dense, np.float32(c[:order + 1]).astype(float))
        if np.all(np.abs(trunc - full) <= bound):
            return c[:order + 1]
    return c[:MAX_ORDER + 1]


def write_expansions(table_dir):
    nodes = expansion_nodes()
    theta = np.pi * (np.arange(CHEBYSHEV_POINTS) + 0.5) / CHEBYSHEV_POINTS
    ts = np.cos(theta)
    xs = np.array([t_to_x(t) for t in ts])
    series = {m: [] for m in MEMBERS}
    for q2 in nodes:
        sf = StructureFunctions(xs, np.full_like(xs, q2))
        for member, values in member_values(sf).items():
            g = values * math.log10(q2) / (1 - xs) ** 1.5
            series[member].append(chebyshev_fit(g))
    for member in MEMBERS:
        with open(f"{table_dir}/{member}.dat", "w") as out:
            out.write(f"# {member}: Chebyshev series of SF * log10(Q2) / (1 - x)^1.5 in log10 x at {len(nodes)} Q2 nodes,\n")
            out.write("# NLO structure functions from HOPPET (tools/theory/generate.sh, see tools/theory/PROVENANCE.md);\n")
            out.write(f"# order per node: the smallest (at most {MAX_ORDER}) whose truncation stays below {RELATIVE_ACCURACY:g} of the\n")
            out.write(f"# local value plus {ABSOLUTE_ACCURACY:g} of the largest value.\n")
            out.write(f"{len(nodes)}\n")
            for q2, c in zip(nodes, series[member]):
                out.write(f"{q2:.6g} {len(c) - 1}\n")
                out.write(" ".join(f"{float(np.float32(v)):.8g}" for v in c) + "\n")
    return nodes, series


# ---- reference NC helicity tables ---------------------------------------------
S_REFERENCE = 101200.0
REFERENCE_TABLES = [("sinehp00k3ms", -1, +1.0), ("sinehn00k3ms", -1, -1.0),
                    ("sinphp00k3ms", +1, +1.0), ("sinphn00k3ms", +1, -1.0)]
REFERENCE_Q2 = ([1.5, 1.6, 1.7, 1.8, 1.9, 1.9599, 1.96, 1.9601, 2.0, 2.1, 2.2, 2.3, 2.4, 2.5, 3.0, 3.5, 4.0,
                 4.5, 5.0, 6.0, 7.0, 8.0, 9.0, 10, 15, 20, 20.249, 20.25, 20.251, 25, 30, 35, 40, 45, 50, 55,
                 60, 65, 70, 75, 80, 85, 90, 95, 100] + list(range(150, 1000, 50)) + [1000]
                + list(range(1500, 10000, 500)) + [10000, 15000, 20000, 25000, 30000, 35000])


def reference_lnx():
    return [-9.76721 * (100 - i) / 99 for i in range(1, 101)]


def write_reference(table_dir):
    lnx = reference_lnx()
    x = np.exp(np.array(lnx[:-1]))
    X, Q2 = np.meshgrid(x, np.array(REFERENCE_Q2, float))
    sf = StructureFunctions(X, Q2)
    tables = {}
    for name, charge, pol in REFERENCE_TABLES:
        values = sf.nc_reduced(charge, S_REFERENCE, pol)
        tables[name] = values
        with open(f"{table_dir}/{name}.dat", "w") as out:
            out.write(f"# {name}: NLO NC reduced cross section at s = 101200 GeV2, lepton charge {charge:+d},\n")
            out.write(f"# polarisation {pol:+.0f}; y limited to 1; HOPPET (see tools/theory/PROVENANCE.md)\n")
            out.write(f"{len(lnx)} {len(REFERENCE_Q2)}\n")
            out.write(" ".join(f"{v:.6g}" for v in lnx[:-1]) + " 0\n")
            out.write(" ".join(f"{v:g}" for v in REFERENCE_Q2) + "\n")
            for row in values:
                out.write(" ".join(f"{v:.6g}" for v in row) + " 0\n")
    return x, tables


# ---- reduced cross-section tables ---------------------------------------------
def reduced_q2_nodes():
    return np.array([float(np.float32(10.0 ** ((n - 1) / 24))) for n in range(1, 74)]
                    + [float(np.float32(10.0 ** (3 + 2 * (n - 73) / 88))) for n in range(74, 162)])


def reduced_x_nodes():
    return np.array([float(np.float32(10.0 ** (5 * (n - 1) / 133 - 5))) for n in range(1, 82)]
                    + [float(np.float32(10.0 ** (0.025 * (n - 81) - 2.01))) for n in range(82, 162)])


REDUCED = [("emnc", "nc", -1), ("emcc", "cc", -1), ("epnc", "nc", +1), ("epcc", "cc", +1)]
ENERGIES = {"820": 4 * 27.5 * 820, "920": 4 * 27.5 * 920}


def reduced_set(X, Q2):
    sf = StructureFunctions(X, Q2)
    out = {}
    for name, process, charge in REDUCED:
        for energy, s in ENERGIES.items():
            out[f"{name}_{energy}"] = sf.nc_reduced(charge, s) if process == "nc" else sf.cc_reduced(charge, s)
    return out


def write_reduced(table_dir):
    X, Q2 = np.meshgrid(reduced_x_nodes(), reduced_q2_nodes())  # Q2 outer, x inner
    start(NF5_PARAMETERS)
    central = reduced_set(X, Q2)
    up = {k: np.zeros_like(v) for k, v in central.items()}
    down = {k: np.zeros_like(v) for k, v in central.items()}
    for name, sigma in NF5_UNCERTAINTIES.items():
        shifts = []
        for sign in (+1, -1):
            p = dict(NF5_PARAMETERS)
            p[name] += sign * sigma
            start(p)
            shifts.append(reduced_set(X, Q2))
        for k in central:
            plus, minus = shifts[0][k] - central[k], shifts[1][k] - central[k]
            up[k] += np.maximum(np.maximum(plus, minus), 0) ** 2
            down[k] += np.minimum(np.minimum(plus, minus), 0) ** 2
    start(NF5_PARAMETERS)
    for k in central:
        c, u, d = central[k].ravel(), (central[k] + np.sqrt(up[k])).ravel(), (central[k] - np.sqrt(down[k])).ravel()
        with open(f"{table_dir}/{k}.dat", "w") as out:
            for row in zip(c, u, d):
                out.write(" ".join(f"{v:.6g}" for v in row) + "\n")
    return central, up, down


# ---- fractal parameters -------------------------------------------------------
BUILTIN_FRACTAL = [0.675585, 0.0554421, 1.08, -1.198858, 0.1115989, 0.5865549]


def fractal_f2(p, x, q2):
    d0, d1, d2, d3, q0 = p
    a = d0 * q0 * (q2 / (q2 + q0)) ** (d2 - 1) * x ** (1 - d2) / (1 + d3 - d1 * np.log(x))
    return a * (x ** (-d1 * np.log(1 + q2 / q0)) * (1 + q2 / q0) ** (d3 + 1) - 1)


def fortran_e(v, width=16, decimals=8):
    if v == 0:
        return f"{'0.' + '0' * decimals + 'E+00':>{width}}"
    exponent = math.floor(math.log10(abs(v))) + 1
    mantissa = v / 10.0 ** exponent
    if round(abs(mantissa), decimals) >= 1.0:
        mantissa /= 10
        exponent += 1
    text = f"{abs(mantissa):.{decimals}f}"[1:]
    sign = "-" if v < 0 else ""
    return f"{sign}0{text}E{exponent:+03d}".rjust(width)


def write_fractal(table_dir):
    """Fits the fractal form to F2 of the central set at low Q2 and low x
    (1.9 <= Q2 <= 5 GeV2, from the input scale up, and 1e-5 <= x <= 0.05;
    below the input scale the backward-evolved NLO densities are not a fit to
    anything), relative residuals, q0 kept within 0.01 ... 2 GeV2; r is the
    mean of R = FL/(F2 - FL) over the same points."""
    x = np.logspace(-5, math.log10(0.05), 25)
    q2 = np.logspace(math.log10(1.9), math.log10(5.0), 10)
    X, Q2 = np.meshgrid(x, q2)
    sf = StructureFunctions(X, Q2)
    f2, fl, _ = sf.nc(+1)
    fit = least_squares(lambda p: (fractal_f2(p, X, Q2) / f2 - 1).ravel(), BUILTIN_FRACTAL[:5],
                        bounds=([0.01, -1, 0.5, -3, 0.01], [10, 1, 2, 0, 2]))
    ratio = fl / (f2 - fl)
    r = float(np.mean(ratio))
    params = list(fit.x) + [r]
    with open(f"{table_dir}/fractout.dat", "w") as out:
        out.write("".join(fortran_e(v) for v in params) + "\n")
    miss = np.max(np.abs(fractal_f2(fit.x, X, Q2) / f2 - 1))
    return params, miss, float(np.min(ratio)), float(np.max(ratio))


# ---- checks: evaluation as the program does it, fixture, comparison ----------
def evaluate_expansion(nodes, series, x, q2):
    """The program's evaluation: Chebyshev sums at the two neighbouring nodes,
    linear in ln Q2 of the signed logarithm, times (1 - x)^1.5 / log10 Q2."""
    m = next(i for i in range(len(nodes) - 1) if nodes[i] < q2 <= nodes[i + 1])
    lo, hi = math.log10(X_MIN), math.log10(X_MAX)
    t = (2 * math.log10(x) - lo - hi) / (hi - lo)

    def encode(g):
        return math.log(g) if g > 0 else (-70 - math.log(-g) if g < 0 else -35.0)

    G = [encode(np.polynomial.chebyshev.chebval(t, series[k])) for k in (m, m + 1)]
    a = (G[1] - G[0]) / math.log(nodes[m + 1] / nodes[m])
    value = G[1] + a * (math.log(q2) - math.log(nodes[m + 1]))
    v = -math.exp(-70 - value) if value < -35 else math.exp(value)
    return (1 - x) ** 1.5 * v / math.log10(q2)


FIXTURE_Q2 = [5.053, 10.0, 100.0, 850.0, 4500.0, 30000.0]
FIXTURE_X = [1e-4, 1e-3, 0.01, 0.1, 0.4, 0.8]


def write_fixture(fixture_dir, nodes, series):
    """Direct structure functions at sample points, with the scale of each
    member at that Q2 (largest |SF| over x), and the worst miss of the
    program's evaluation in units of that scale."""
    worst = {}
    lines = []
    dense = np.logspace(math.log10(X_MIN) + 0.01, math.log10(X_MAX) - 0.001, 200)
    for q2 in FIXTURE_Q2:
        sf_points = StructureFunctions(np.array(FIXTURE_X), np.full(len(FIXTURE_X), q2))
        sf_dense = StructureFunctions(dense, np.full(len(dense), q2))
        direct, scan = member_values(sf_points), member_values(sf_dense)
        for member in MEMBERS:
            scale = float(np.max(np.abs(scan[member])))
            for x, v in zip(FIXTURE_X, direct[member]):
                ours = evaluate_expansion(nodes, series[member], x, q2)
                miss = abs(ours - v) / scale
                worst[member] = max(worst.get(member, 0), miss)
                lines.append(f"{member} {x:.6g} {q2:.6g} {v:.8g} {scale:.6g}")
    with open(f"{fixture_dir}/expansion_samples.txt", "w") as out:
        out.write("# member x Q2 direct-NLO-structure-function scale(largest |SF| over x at this Q2)\n")
        out.write("# written by tools/theory/generate_inclusive.py from the same HOPPET set as the tables;\n")
        out.write(f"# the expansions reproduce them within {EVALUATION_ACCURACY:g} of the scale\n")
        out.write("\n".join(lines) + "\n")
    assert max(worst.values()) <= EVALUATION_ACCURACY, worst
    return worst


# 3 % moves whose theory ratio the tests compare with direct NLO: in Q2 across
# the flavour thresholds (Q2 = 1.96 and 20.25) at fixed x, and in x and in Q2 at
# large x. The ratio is that of the theory values swimming uses: NC reduced
# cross sections (signc below Q2 = 4, signc2 above), CC d2sigma/dx dQ2 (sigcc).
THRESHOLD_MOVES = [(1.93, 1.99, [1e-4, 1e-3, 0.01, 0.1]), (19.95, 20.55, [1e-3, 0.01, 0.1, 0.3])]
HIGH_X_Q2 = [10.0, 1000.0, 40000.0]
HIGH_X_MOVES = [0.5, 0.6, 0.7, 0.8]
HIGH_X_SCAN = [round(0.5 + 0.02 * k, 2) for k in range(21)]  # 0.5 ... 0.9
S_MOVES = 101200.0


def theory_values(x, q2):
    sf = StructureFunctions(np.array(x, float), np.array(q2, float))
    return {("nc", e): sf.nc_reduced(e, S_MOVES) for e in (-1, +1)} | \
           {("cc", e): sf.cc_cross_section(e, S_MOVES) for e in (-1, +1)}


def write_moves_fixture(fixture_dir):
    moves = []  # (x, q2, x', q2')
    for q2_from, q2_to, xs in THRESHOLD_MOVES:
        moves += [(x, q2_from, x, q2_to) for x in xs]
    for q2 in HIGH_X_Q2:
        for x in HIGH_X_MOVES:
            moves += [(x, q2, 1.03 * x, q2), (x, q2, x, 1.03 * q2)]
    moves = [m for m in moves if max(m[1] / (S_MOVES * m[0]), m[3] / (S_MOVES * m[2])) <= 0.9]
    a = theory_values([m[0] for m in moves], [m[1] for m in moves])
    b = theory_values([m[2] for m in moves], [m[3] for m in moves])
    lines = []
    for (process, charge) in a:
        for k, m in enumerate(moves):
            if process == "cc" and m[1] <= 4:
                continue  # CC swimming below the expansions' first node is not defined
            ratio = b[process, charge][k] / a[process, charge][k]
            lines.append(f"{process} {charge:+d} {m[0]:.6g} {m[1]:.6g} {m[2]:.6g} {m[3]:.6g} {ratio:.8g}")
    with open(f"{fixture_dir}/swimming_moves.txt", "w") as out:
        out.write("# process charge x Q2 x' Q2' direct-NLO-ratio T(x', Q2')/T(x, Q2) (s = 101200 GeV2, unpolarised)\n")
        out.write("# written by tools/theory/generate_inclusive.py from the same HOPPET set as the tables;\n")
        out.write("# 3 % moves across the charm (Q2 = 1.96) and bottom (Q2 = 20.25) thresholds and at large x\n")
        out.write("\n".join(lines) + "\n")


def write_high_x_fixture(fixture_dir):
    lines = []
    for q2 in HIGH_X_Q2:
        sf = StructureFunctions(np.array(HIGH_X_SCAN), np.full(len(HIGH_X_SCAN), q2))
        for member, values in member_values(sf).items():
            lines += [f"{member} {x:.6g} {q2:.6g} {v:.8g}" for x, v in zip(HIGH_X_SCAN, values)]
    with open(f"{fixture_dir}/high_x_scan.txt", "w") as out:
        out.write("# member x Q2 direct-NLO-structure-function, x = 0.5 ... 0.9\n")
        out.write("# written by tools/theory/generate_inclusive.py from the same HOPPET set as the tables\n")
        out.write("\n".join(lines) + "\n")


QUOTED_SERIES = {("f2nchiq200", 4.0): [0.43459, -0.3466, 0.084377, -0.053392, -0.047671],
                 ("f2nchiq200", 71000.0): [52.733, -80.202, 37.088, -11.335, 1.8901],
                 ("f3nchiq200", 4.0): [4.0137e-5, 5.4538e-5, 6.4511e-6, -2.5758e-5]}
QUOTED_ORDERS = {"f2nchiq200": (22, 12), "flnchiq200": (14, 9), "f3nchiq200": (3, 23), "w2cehiq200": (22, 12),
                 "wlcehiq200": (16, 11), "w3cehiq200": (26, 24), "w2cphiq200": (17, 11), "wlcphiq200": (15, 9),
                 "w3cphiq200": (24, 21)}
QUOTED_REFERENCE = {(0.13902, 850.0): [0.329221, 0.368209, 0.364054, 0.325833],
                    (0.37285, 4500.0): [0.115112, 0.164950, 0.149985, 0.104484],
                    (5.73e-5, 1.5): [0.56558, 0.56574, 0.56574, 0.56558]}


def comparison(nodes, series, ref_x, ref_tables, worst, fractal):
    md = ["### Chebyshev series at the first and last node", "",
          "| member | Q2 | coefficient | quoted | ours | difference |", "|---|---|---|---|---|---|"]
    for (member, q2), quoted in QUOTED_SERIES.items():
        c = series[member][nodes.index(q2)]
        for j, q in enumerate(quoted):
            md.append(f"| {member} | {q2:g} | c{j} | {q:.5g} | {c[j]:.5g} | {100 * (c[j] - q) / abs(q):+.1f} % |")
    md += ["", "| member | order at Q2 = 4 quoted / ours | at 71000 quoted / ours | worst miss at the fixture points (of the largest value at that Q2) |",
           "|---|---|---|---|"]
    for member in MEMBERS:
        q4, q71 = QUOTED_ORDERS[member]
        md.append(f"| {member} | {q4} / {len(series[member][0]) - 1} | {q71} / {len(series[member][-1]) - 1} "
                  f"| {worst[member]:.1e} |")
    md += ["", "### Reference NC tables at their quoted nodes", "",
           "| x | Q2 | table | quoted | ours | difference |", "|---|---|---|---|---|---|"]
    for (x, q2), quoted in QUOTED_REFERENCE.items():
        i = int(np.argmin(np.abs(np.log(ref_x) - math.log(x))))
        j = REFERENCE_Q2.index(q2)
        for (name, _, _), q in zip(REFERENCE_TABLES, quoted):
            v = ref_tables[name][j, i]
            md.append(f"| {x:g} | {q2:g} | {name} | {q:.6g} | {v:.6g} | {100 * (v - q) / q:+.1f} % |")
    params, miss, rmin, rmax = fractal
    md += ["", "### Fractal parameters", "",
           "| | d0 | d1 | d2 | d3 | q0 | r |", "|---|---|---|---|---|---|---|",
           "| built in | " + " | ".join(f"{v:.6g}" for v in BUILTIN_FRACTAL) + " |",
           "| fractout.dat | " + " | ".join(f"{v:.6g}" for v in params) + " |", "",
           f"Fit of F2 over 1e-5 <= x <= 0.05, 1.9 <= Q2 <= 5 GeV2: largest relative miss {miss:.3f}; "
           f"R = FL/(F2 - FL) there ranges {rmin:.3f} ... {rmax:.3f} (r is its mean)."]
    return md


def main():
    table_dir, fixture_dir, markdown = sys.argv[1:4]
    start(NF5_PARAMETERS)
    nodes, series = write_expansions(table_dir)
    ref_x, ref_tables = write_reference(table_dir)
    fractal = write_fractal(table_dir)
    worst = write_fixture(fixture_dir, nodes, series)
    write_moves_fixture(fixture_dir)
    write_high_x_fixture(fixture_dir)
    md = comparison(nodes, series, ref_x, ref_tables, worst, fractal)
    with open(markdown, "w") as out:
        out.write("\n".join(md) + "\n")
    if "--no-reduced" not in sys.argv:
        write_reduced(table_dir)


if __name__ == "__main__":
    main()
