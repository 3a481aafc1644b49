"""Remainders of the exact NLO heavy-quark coefficient functions (LeProHQ)
after the analytic high-energy and threshold terms, on the 73 x 49
(log10 eta, log10 xi) lattice, in the colour convention of the charm kit."""
import math

import numpy as np
import LeProHQ as hq

CA, CF, TF = 3.0, 4.0 / 3.0, 0.5
C6 = 0.05305164769729495
C4 = 0.07957747154594243
PI_T = 3.14159265359
ZETA2 = 1.6449340668484431

ETA_LOG10 = [-6 + i / 6 for i in range(73)]
XI_LOG10 = [-3 + j / 6 for j in range(49)]
NAMES = ["hlg_ca", "hlg_cf", "htg_ca", "htg_cf", "hblg_ca", "hbtg_ca",
         "hlq_h", "htq_h", "hblq_h", "hbtq_h", "hlq_l", "htq_l"]


def li2(x):
    # real dilogarithm, 0 < x < 1/2 here
    z = -math.log(1 - x)
    return sum(c * z ** k for k, c in [(1, 1), (2, -0.25), (3, 1 / 36), (5, -1 / 3600), (7, 1 / 211680),
                                       (9, -1 / 10886400), (11, 1 / 526901760),
                                       (13, -691 / (2730 * math.factorial(13))), (15, 1 / 1120863744000)])


def fjj(xi):
    r, s = math.sqrt(xi), math.sqrt(xi + 4)
    return 4 / (r * s) * math.log((s + r) / (s - r))


def fii(xi):
    r, s = math.sqrt(xi), math.sqrt(xi + 4)
    lam = math.log((s + r) / (s - r))
    w = (1 - r / s) / 2
    return 4 / (r * s) * (2 * li2(w) + math.log(w) ** 2 - lam ** 2 / 2 - ZETA2)


def asymptotics(xi):
    t = 1 / (1 + xi / 4)
    j, i = fjj(xi), fii(xi)
    return dict(
        l=C6 * (4 / xi - 4 / 3 * t + j * (1 - 2 / xi - t / 6) - i * (t / 4 + 3 / xi)),
        t=C6 * (4 / 3 * t - 2 / (3 * xi) + j * (t / 6 + 1 / (3 * xi) + 7 / 6) + i * (t / 4 + 2 / xi + 1)),
        bl=C6 * (t / 2 - 6 / xi + j * (t / 4 + 3 / xi)),
        bt=C6 * (4 / xi - t / 2 - j * (t / 4 + 2 / xi + 1)))


def thresholds(eta, xi):
    t = 1 / (1 + xi / 4)
    b = math.sqrt(eta / (1 + eta))
    l8, l4 = math.log(8 * b * b), math.log(4 * b * b)
    pi2 = PI_T ** 2
    return dict(
        fl=C6 * xi * t ** 3 * b * b * pi2 / 2,
        ft=C4 * t * pi2 / 2,
        al=C6 * xi * t ** 3 * b * b * (b * l8 ** 2 - 5 * b * l8 - pi2 / 4),
        at=C4 * t * (b * l8 ** 2 - 5 * b * l8 - pi2 / 4),
        bl=-C6 * xi * t ** 3 * b ** 3 * l4,
        bt=-C4 * t * b * l4)


def exact(eta, xi):
    """The exact functions, transverse = F2 - FL projection."""
    def tl(f, *extra):
        f2 = f("F2", "VV", xi, eta, *extra)
        fl = f("FL", "VV", xi, eta, *extra)
        return f2 - fl, fl
    g_t, g_l = tl(hq.cg1)
    gb_t, gb_l = tl(hq.cgBar1)
    q_t, q_l = tl(hq.cq1)
    qb_t, qb_l = tl(hq.cqBarF1)
    d_t, d_l = tl(hq.dq1)
    return dict(g_t=g_t, g_l=g_l, gb_t=gb_t, gb_l=gb_l, q_t=q_t, q_l=q_l, qb_t=qb_t, qb_l=qb_l, d_t=d_t, d_l=d_l)


def remainders(eta, xi):
    """The twelve remainders at one node; the gluon colour sum goes to the CA tables."""
    e = exact(eta, xi)
    a = asymptotics(xi)
    th = thresholds(eta, xi)
    b = math.sqrt(eta / (1 + eta))
    rho = 1 / (1 + eta)
    cat, cft = CA * TF, CF * TF
    hlg = (e["g_l"] - cat * (b * a["l"] + rho * th["al"]) - cft * rho * th["fl"]) / cat
    htg = (e["g_t"] - cat * (b * a["t"] + rho * th["at"]) - cft * rho * th["ft"]) / cat
    hblg = e["gb_l"] / cat - (b * a["bl"] + rho * th["bl"])
    hbtg = e["gb_t"] / cat - (b * a["bt"] + rho * th["bt"])
    return dict(
        hlg_ca=hlg, hlg_cf=0.0, htg_ca=htg, htg_cf=0.0, hblg_ca=hblg, hbtg_ca=hbtg,
        hlq_h=e["q_l"] / cft - b ** 3 * a["l"], htq_h=e["q_t"] / cft - b ** 3 * a["t"],
        hblq_h=e["qb_l"] / cft - b ** 3 * a["bl"], hbtq_h=e["qb_t"] / cft - b ** 3 * a["bt"],
        hlq_l=e["d_l"] / cft, htq_l=e["d_t"] / cft)
