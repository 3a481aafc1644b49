"""Charm F2 with the exact NLO coefficient functions (LeProHQ) and the evolved
three-flavour densities (HOPPET), by the convolution the charm kit performs
(mass 1.43 GeV, scales sqrt(Q2 + 4 m2), its two-loop coupling); values for the
test fixture that checks the remainder tables end to end."""
import math

import hoppet as hp
import LeProHQ as hq
from scipy.integrate import quad

MASS = 1.43
CHARGE2 = 4.0 / 9.0
POINTS = [(4.0, 2e-4), (10.0, 1e-3), (10.0, 1e-2), (30.0, 2e-3), (100.0, 5e-3), (500.0, 0.02)]


def alpha_s(mu):
    lam2 = 0.407 ** 2
    b0, b1 = 9.0, 64.0
    L = math.log(mu * mu / lam2)
    return 4 * math.pi / (b0 * L) * (1 - b1 * math.log(L) / (b0 * b0 * L))


def f2_charm(q2, x):
    m2 = MASS * MASS
    mu = math.sqrt(q2 + 4 * m2)
    xi = q2 / m2
    a_s = alpha_s(mu) / (4 * math.pi)
    log_mu = math.log(mu * mu / m2)
    a = x * (1 + 4 * m2 / q2)

    def integrand(t):
        z = x / t
        eta = (1 - z) * q2 / (4 * z * m2) - 1
        if eta <= 0:
            return 0.0
        f = hp.Eval(t, mu)
        g = f[6]
        light = sum(f[6 + k] for k in (-3, -2, -1, 1, 2, 3))
        charge = (f[8] + f[4]) + (f[7] + f[5] + f[9] + f[3]) / 4
        lo = a_s * xi / math.pi * g * hq.cg0("F2", "VV", xi, eta)
        n1 = g * (hq.cg1("F2", "VV", xi, eta) + log_mu * hq.cgBar1("F2", "VV", xi, eta))
        n2 = light * (hq.cq1("F2", "VV", xi, eta) + log_mu * hq.cqBarF1("F2", "VV", xi, eta))
        n3 = charge * hq.dq1("F2", "VV", xi, eta)
        nlo = (n1 + n2 + n3) * xi * 16 * math.pi  # a_s^2 xi 16 pi = alpha_s^2 xi / pi
        return (lo + a_s * a_s * nlo) / t

    value = quad(integrand, a, 1.0, epsrel=1e-6, limit=200, points=[min(1.0, 3 * a), min(1.0, 10 * a)])[0]
    return CHARGE2 * value


def write_fixture(path):
    with open(path, "w") as out:
        out.write("# Q2 x F2charm: exact NLO coefficient functions (LeProHQ), three-flavour densities\n")
        out.write("# (HOPPET), written by tools/theory/generate_pdf.py\n")
        for q2, x in POINTS:
            out.write(f"{q2:g} {x:g} {f2_charm(q2, x):.6g}\n")
