"""Input parton densities at Q0^2 = 1.9 GeV^2 in the HERAPDF-style form, with the
valence and gluon normalisations fixed by the number and momentum sum rules."""
import math

from scipy.integrate import quad

Q0 = math.sqrt(1.9)


def _norm(shape, target):
    value = quad(lambda x: shape(x) / x, 0, 1, limit=200, points=[1e-6, 1e-3, 0.1])[0]
    return target / value


def _momentum(shape):
    return quad(shape, 0, 1, limit=200, points=[1e-6, 1e-3, 0.1])[0]


class InputSet:
    """Momentum densities x f(x) at Q0; p holds the parameters by name."""

    def __init__(self, p, fs=0.4):
        self.p = dict(p)
        p = self.p
        p.setdefault("Duv", 0.0)
        p.setdefault("Fg", 0.0)
        p.setdefault("Apg", 0.0)
        self.fs = fs
        self.A_uv = _norm(lambda x: self._uv(x, 1.0), 2.0)
        self.A_dv = _norm(lambda x: self._dv(x, 1.0), 1.0)
        quarks = _momentum(lambda x: self.uv(x) + self.dv(x) + 2 * (self.ubar(x) + self.dbar(x) + self.s(x)))
        g_soft = _momentum(lambda x: self._g_positive(x, 1.0))
        g_neg = _momentum(self._g_negative)
        self.A_g = (1.0 - quarks + g_neg) / g_soft

    def _uv(self, x, a):
        p = self.p
        return a * x ** p["Buv"] * (1 - x) ** p["Cuv"] * (1 + p["Duv"] * x + p["Euv"] * x * x)

    def _dv(self, x, a):
        p = self.p
        return a * x ** p["Bdv"] * (1 - x) ** p["Cdv"]

    def _g_positive(self, x, a):
        p = self.p
        return a * x ** p["Bg"] * (1 - x) ** p["Cg"] * (1 + p["Fg"] * math.log(x))

    def _g_negative(self, x):
        p = self.p
        return p["Apg"] * x ** p["Bpg"] * (1 - x) ** p["Cpg"] if p["Apg"] else 0.0

    def uv(self, x):
        return self._uv(x, self.A_uv)

    def dv(self, x):
        return self._dv(x, self.A_dv)

    def ubar(self, x):
        p = self.p
        return p["Adbar"] * x ** p["Bdbar"] * (1 - x) ** p["Cubar"] * (1 + p["Dubar"] * x)

    def dbar(self, x):
        p = self.p
        return p["Adbar"] * x ** p["Bdbar"] * (1 - x) ** p["Cdbar"]

    def s(self, x):
        return self.fs / (1 - self.fs) * self.dbar(x)

    def gluon(self, x):
        return self._g_positive(x, self.A_g) - self._g_negative(x)

    def hoppet_input(self, x, Q):
        """13 momentum densities indexed 6 + flavour (tbar ... t), as hoppet takes them."""
        f = [0.0] * 13
        if x >= 1.0:
            return f
        ub, db, s = self.ubar(x), self.dbar(x), self.s(x)
        f[6] = self.gluon(x)
        f[6 + 1] = self.dv(x) + db
        f[6 - 1] = db
        f[6 + 2] = self.uv(x) + ub
        f[6 - 2] = ub
        f[6 + 3] = s
        f[6 - 3] = s
        return f


# A published 2019 three-flavour NLO fit to inclusive and heavy-flavour DIS data.
NF3_PARAMETERS = dict(Buv=0.6442, Cuv=4.862, Euv=15.83, Bdv=0.8729, Cdv=4.607, Cubar=7.355, Dubar=10.11,
                      Adbar=0.1063, Bdbar=-0.1659, Cdbar=12.71, Bg=0.00705, Cg=6.261, Fg=0.0662)
NF3_ALPHAS_MZ = 0.106

# Five-flavour NLO refit of the standard 2015 parametrisation: central values and
# Hessian uncertainties (C'g fixed).
NF5_PARAMETERS = dict(Bg=-0.0626, Cg=5.554, Apg=0.1675, Bpg=-0.3825, Cpg=25.0, Buv=0.8108, Cuv=4.823,
                      Euv=9.907, Bdv=1.030, Cdv=4.847, Cubar=7.043, Dubar=1.513, Adbar=0.1613,
                      Bdbar=-0.1273, Cdbar=9.587)
NF5_UNCERTAINTIES = dict(Bg=0.020, Cg=0.31, Apg=0.014, Bpg=0.010, Buv=0.016, Cuv=0.063, Euv=0.81,
                         Bdv=0.061, Cdv=0.29, Cubar=0.80, Dubar=1.08, Adbar=0.0047, Bdbar=0.0035,
                         Cdbar=1.48)
NF5_ALPHAS_MZ = 0.118
