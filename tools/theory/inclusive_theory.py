"""NLO inclusive structure functions from HOPPET for one input parameter set, and
the electroweak combinations that the theory tables hold."""
import math

import numpy as np
import hoppet as hp

from pdf_inputs import InputSet, NF5_ALPHAS_MZ, Q0

MZ = 91.1876
MW = 80.41  # MW^2 = 6465.7681, the W mass of the charged-current formulas
SIN2W = 1.0 - MW * MW / (MZ * MZ)
# The top quark is kept out of the active flavours: its threshold would lie
# inside the tabulated Q2 range (Q = 175 GeV) of these massless-scheme tables.
TOP_MASS_OFF = 1000.0
# Pole masses of the flavour thresholds: the zero-mass scheme steps there, at
# Q2 = 1.96 and 20.25, where the tables hold closely spaced node pairs.
CHARM_MASS = 1.4
BOTTOM_MASS = 4.5
V_E = -0.5 + 2.0 * SIN2W
A_E = -0.5


def start(parameters):
    """Evolves the five-flavour input set and prepares the NLO structure functions."""
    inputs = InputSet(parameters)
    hp.SetPoleMassVFN(CHARM_MASS, BOTTOM_MASS, TOP_MASS_OFF)
    hp.StartExtended(12.0, 0.05, 1.0, 500.0, 0.02, 2, -6, hp.factscheme_MSbar)
    hp.Evolve(NF5_ALPHAS_MZ, MZ, 2, 1.0, inputs.hoppet_input, Q0)
    hp.StartStrFctExtended(2, -1, hp.scale_choice_Q, 1.0, True, MW, MZ)
    hp.InitStrFct(2, False, 1.0, 1.0)
    return inputs


class StructureFunctions:
    """F2, FL and xF3 of photon, gamma-Z and Z exchange, W2, WL, xW3 of W+ and W-
    exchange (W normalised as 2x(q + qbar) at lowest order), at arrays of points."""

    def __init__(self, x, q2):
        x = np.asarray(x, float)
        q2 = np.asarray(q2, float)
        raw = np.array([hp.StrFct(xi, math.sqrt(qi), math.sqrt(qi), math.sqrt(qi)) for xi, qi in
                        zip(x.ravel(), q2.ravel())]).reshape(x.shape + (14,))
        self.x, self.q2 = x, q2

        def f2(i):
            return raw[..., i]

        def fl(i2, i1):
            return raw[..., i2] - 2 * x * raw[..., i1]

        self.F2 = {"g": f2(hp.iF2EM), "gZ": f2(hp.iF2gZ), "Z": f2(hp.iF2Z)}
        self.FL = {"g": fl(hp.iF2EM, hp.iF1EM), "gZ": fl(hp.iF2gZ, hp.iF1gZ), "Z": fl(hp.iF2Z, hp.iF1Z)}
        self.xF3 = {"gZ": x * raw[..., hp.iF3gZ], "Z": x * raw[..., hp.iF3Z]}
        # electrons exchange a W-, positrons a W+
        self.W = {}
        for charge, (i2, i1, i3) in {-1: (hp.iF2Wm, hp.iF1Wm, hp.iF3Wm), +1: (hp.iF2Wp, hp.iF1Wp, hp.iF3Wp)}.items():
            self.W[charge] = (2 * f2(i2), 2 * fl(i2, i1), 2 * x * raw[..., i3])

    def nc(self, charge, polarisation=0.0):
        """Generalised F2, FL, xF3 for lepton charge e and polarisation P."""
        k = self.q2 / (self.q2 + MZ * MZ) / (4 * SIN2W * (1 - SIN2W))
        eP = charge * polarisation
        c_gz = -(V_E + eP * A_E) * k
        c_z = (V_E ** 2 + A_E ** 2 + 2 * eP * V_E * A_E) * k * k
        d_gz = -(A_E + eP * V_E) * k
        d_z = (2 * V_E * A_E + eP * (V_E ** 2 + A_E ** 2)) * k * k
        f2 = self.F2["g"] + c_gz * self.F2["gZ"] + c_z * self.F2["Z"]
        fl = self.FL["g"] + c_gz * self.FL["gZ"] + c_z * self.FL["Z"]
        xf3 = d_gz * self.xF3["gZ"] + d_z * self.xF3["Z"]
        return f2, fl, xf3

    def nc_reduced(self, charge, s, polarisation=0.0):
        y = np.minimum(self.q2 / (s * self.x), 1.0)
        yp, ym = 1 + (1 - y) ** 2, 1 - (1 - y) ** 2
        f2, fl, xf3 = self.nc(charge, polarisation)
        return f2 - charge * ym / yp * xf3 - y * y / yp * fl

    def cc_cross_section(self, charge, s):
        """d2sigma/dx dQ2 up to its constant factor: GF^2/(2 pi x) (MW^2/(MW^2 + Q^2))^2 S/4."""
        return self.cc_reduced(charge, s) / self.x * (MW * MW / (MW * MW + self.q2)) ** 2

    def cc_reduced(self, charge, s):
        """The reduced CC cross section S/4 with S = Y+ W2 - e Y- xW3 - y^2 WL, so
        that d2sigma/dx dQ2 = GF^2/(2 pi x) (MW^2/(MW^2 + Q^2))^2 S/4."""
        y = np.minimum(self.q2 / (s * self.x), 1.0)
        yp, ym = 1 + (1 - y) ** 2, 1 - (1 - y) ** 2
        w2, wl, xw3 = self.W[charge]
        return (yp * w2 - charge * ym * xw3 - y * y * wl) / 4
