#!/usr/bin/env python3
"""Writes the PROVISIONAL theory tables of this directory.

They come from a simple leading-order parton model (below), not from a fit to
data: they only let ordinary runs swim points sensibly until the tables
generated from published physics replace them. Formats:
docs/theory-tables-format.md. Standard library only; the output is
deterministic. Run from anywhere: python3 theory/tables/generate_provisional.py
"""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Electroweak constants.
MZ2 = 91.1876 ** 2
MW2 = 80.41 ** 2
SIN2 = 1.0 - MW2 / MZ2
V_E, A_E = -0.5 + 2.0 * SIN2, -0.5
QUARKS = {  # charge, T3
    "u": (2.0 / 3.0, 0.5),
    "d": (-1.0 / 3.0, -0.5),
    "s": (-1.0 / 3.0, -0.5),
}


def densities(x, q2):
    """Momentum densities x*q and x*qbar of a toy parton model with a simple
    scaling violation: valence softens and the sea steepens with ln ln Q2."""
    evolution = math.log(math.log(q2 / 0.04) / math.log(1.9 / 0.04))
    one_minus = 1.0 - x
    uv = 4.1 * x ** 0.7 * one_minus ** (3.2 + evolution)
    dv = 0.5 * uv * one_minus
    sea = 0.8 * x ** (-(0.12 + 0.12 * evolution)) * one_minus ** (8.0 + evolution)
    ubar = dbar = 0.2 * sea
    sbar = 0.1 * sea
    return {"u": (uv + ubar, ubar), "d": (dv + dbar, dbar), "s": (sbar, sbar)}


def neutral_current(x, q2):
    """F2gamma, F2gammaZ, F2Z, xF3gammaZ, xF3Z and the propagator factor k."""
    q = densities(x, q2)
    f2g = f2gz = f2z = xf3gz = xf3z = 0.0
    for name, (charge, t3) in QUARKS.items():
        quark, antiquark = q[name]
        v, a = t3 - 2.0 * charge * SIN2, t3
        f2g += charge ** 2 * (quark + antiquark)
        f2gz += 2.0 * charge * v * (quark + antiquark)
        f2z += (v * v + a * a) * (quark + antiquark)
        xf3gz += 2.0 * charge * a * (quark - antiquark)
        xf3z += 2.0 * v * a * (quark - antiquark)
    k = q2 / (q2 + MZ2) / (4.0 * SIN2 * (1.0 - SIN2))
    return f2g, f2gz, f2z, xf3gz, xf3z, k


def longitudinal(f2, x):
    return 0.2 * (1.0 - x) ** 3 * f2


def nc_structure(x, q2, e, polar):
    """Generalised F2, FL and xF3 of a lepton of charge e and polarisation P."""
    f2g, f2gz, f2z, xf3gz, xf3z, k = neutral_current(x, q2)
    f2 = f2g - (V_E + e * polar * A_E) * k * f2gz + (V_E ** 2 + A_E ** 2 + 2 * e * polar * V_E * A_E) * k * k * f2z
    xf3 = -(A_E + e * polar * V_E) * k * xf3gz + (2 * V_E * A_E + e * polar * (V_E ** 2 + A_E ** 2)) * k * k * xf3z
    return f2, longitudinal(f2, x), xf3


def cc_structure(x, q2, e):
    """W2, WL, xW3 of electrons (e < 0, W-) or positrons (W+)."""
    q = densities(x, q2)
    u, ubar = q["u"]
    d, dbar = q["d"]
    s, sbar = q["s"]
    if e < 0:
        w2, xw3 = 2 * (u + dbar + sbar), 2 * (u - dbar - sbar)
    else:
        w2, xw3 = 2 * (d + s + ubar), 2 * (d + s - ubar)
    return w2, longitudinal(w2, x), xw3


MEMBERS = [  # file, function of (x, Q2), orders at the first and last node
    ("f2nchiq200", lambda x, q2: nc_structure(x, q2, 1.0, 0.0)[0], 22, 12),
    ("flnchiq200", lambda x, q2: nc_structure(x, q2, 1.0, 0.0)[1], 14, 12),
    ("f3nchiq200", lambda x, q2: nc_structure(x, q2, 1.0, 0.0)[2], 14, 23),
    ("w2cehiq200", lambda x, q2: cc_structure(x, q2, -1.0)[0], 22, 14),
    ("wlcehiq200", lambda x, q2: cc_structure(x, q2, -1.0)[1], 16, 14),
    ("w3cehiq200", lambda x, q2: cc_structure(x, q2, -1.0)[2], 26, 24),
    ("w2cphiq200", lambda x, q2: cc_structure(x, q2, 1.0)[0], 17, 14),
    ("wlcphiq200", lambda x, q2: cc_structure(x, q2, 1.0)[1], 15, 14),
    ("w3cphiq200", lambda x, q2: cc_structure(x, q2, 1.0)[2], 24, 21),
]

LOG_X_MIN, LOG_X_MAX = math.log10(1.1e-5), math.log10(0.97)


def expansion_nodes():
    """4.0, then 4.485 * 1.1268^k up to 71000, with 25.0 inserted."""
    nodes = [4.0] + [float("%.6g" % (4.485 * 1.1268 ** k)) for k in range(82)]
    nodes[-1] = 71000.0
    nodes.append(25.0)
    return sorted(nodes)


def chebyshev_coefficients(g, order, samples=96):
    """c_0..c_order of g(t) on [-1, 1], c_0 at full weight."""
    ts = [math.cos(math.pi * (k + 0.5) / samples) for k in range(samples)]
    values = [g(t) for t in ts]
    coefficients = []
    for j in range(order + 1):
        c = 2.0 / samples * sum(v * math.cos(j * math.acos(t)) for v, t in zip(values, ts))
        coefficients.append(c / 2.0 if j == 0 else c)
    return coefficients


def write_expansion(name, function, order_first, order_last):
    nodes = expansion_nodes()
    lines = [
        "# PROVISIONAL table from theory/tables/generate_provisional.py (toy leading-order",
        "# parton model, not a fit to data). Per node: Q2, order n, then c_0..c_n of the",
        "# Chebyshev series of SF * log10(Q2) / (1-x)^1.5 in t = (2 log10 x - log10 xmin -",
        "# log10 xmax)/(log10 xmax - log10 xmin), xmin = 1.1e-5, xmax = 0.97.",
        str(len(nodes)),
    ]
    for m, q2 in enumerate(nodes):
        order = round(order_first + (order_last - order_first) * m / (len(nodes) - 1))

        def g(t, q2=q2):
            x = 10.0 ** ((t * (LOG_X_MAX - LOG_X_MIN) + LOG_X_MIN + LOG_X_MAX) / 2.0)
            return function(x, q2) * math.log10(q2) / (1.0 - x) ** 1.5

        coefficients = chebyshev_coefficients(g, order)
        lines.append("%.6g %d" % (q2, order))
        for k in range(0, len(coefficients), 6):
            lines.append(" ".join("%.7e" % c for c in coefficients[k:k + 6]))
    with open(os.path.join(HERE, name + ".dat"), "w") as out:
        out.write("\n".join(lines) + "\n")


REFERENCE_S = 101200.0
REFERENCE_Q2 = ([1.5, 1.6, 1.7, 1.8, 1.9, 1.9599, 1.96, 1.9601, 2.0, 2.1, 2.2, 2.3, 2.4, 2.5, 3.0, 3.5, 4.0,
                 4.5, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 15.0, 20.0, 20.249, 20.25, 20.251]
                + [25.0 + 5 * k for k in range(16)] + [150.0 + 50 * k for k in range(17)] + [1000.0]
                + [1500.0 + 500 * k for k in range(17)] + [10000.0]
                + [15000.0 + 5000 * k for k in range(5)])
REFERENCE = [("sinehp00k3ms", -1.0, 1.0), ("sinehn00k3ms", -1.0, -1.0),
             ("sinphp00k3ms", 1.0, 1.0), ("sinphn00k3ms", 1.0, -1.0)]


def reduced_nc(x, q2, e, polar):
    if x >= 1.0:
        return 0.0
    y = min(q2 / (REFERENCE_S * x), 1.0)  # beyond y = 1 the value only feeds interpolation
    y_plus, y_minus = 1 + (1 - y) ** 2, 1 - (1 - y) ** 2
    f2, fl, xf3 = nc_structure(x, q2, e, polar)
    return f2 - e * y_minus / y_plus * xf3 - y * y / y_plus * fl


def write_reference(name, e, polar):
    assert len(REFERENCE_Q2) == 86
    ln_x = [-9.76721 * (100 - i) / 99 for i in range(1, 101)]
    lines = [
        "# PROVISIONAL table from theory/tables/generate_provisional.py (toy leading-order",
        "# parton model, not a fit to data): NC reduced cross section at s = 101200 GeV2.",
        "# Counts NX NQ, the NX ln x nodes, the NQ Q2 nodes, then one record of NX values",
        "# per Q2 node.",
        "100 86",
    ]
    for k in range(0, 100, 10):
        lines.append(" ".join("%.6f" % v for v in ln_x[k:k + 10]))
    for k in range(0, 86, 10):
        lines.append(" ".join("%g" % v for v in REFERENCE_Q2[k:k + 10]))
    for q2 in REFERENCE_Q2:
        row = [reduced_nc(math.exp(v), q2, e, polar) for v in ln_x]
        for k in range(0, 100, 10):
            lines.append(" ".join("%.6e" % v for v in row[k:k + 10]))
    with open(os.path.join(HERE, name + ".dat"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    for member in MEMBERS:
        write_expansion(*member)
    for table in REFERENCE:
        write_reference(*table)
