"""The client through the package: the edge cases of the C++ tests, the chi2
against a dense numpy computation on random tables and on the example's
table, and the conversion of theory arrays."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import corvane as cc
from helpers import FIXTURES, example_run


def fixture(name):
    return str(FIXTURES / "client" / name)


def write_table(path, rng, n, m, reaction=615):
    """A one-block table file with random values and source columns."""
    with open(path, "w") as out:
        out.write("*  Total number of systematic sources *\n%5d\n" % m)
        numbers = "".join("%2d" % k for k in range(1, min(m, 99) + 1))
        out.write("%5d%8s%3d%3d%5d%10.3f %1s%s\n" % (n, "AVE", m, m, reaction, 318.0, "O", numbers))
        for _ in range(n):
            value = rng.uniform(0.2, 1.7)
            stat, unc = value * rng.uniform(0.005, 0.03, 2)
            row = [rng.uniform(1e-3, 1), rng.uniform(0, 1), rng.uniform(1, 100), value, stat, unc,
                   np.hypot(stat, unc)]
            out.write("".join("%14.6E" % v for v in row) + "\n")
            out.write("".join("%8.4f" % v for v in rng.uniform(-3, 3, m)) + "\n")


def dense_chi2(table, theory):
    """rᵀ V⁻¹ r with V = diag(σ²) + ΓᵀΓ, σ = e·d, Γ = s·t, t as 4-byte floats."""
    t = np.asarray(theory, dtype=np.float32).astype(np.float64)
    sigma = table.uncorrelated * table.data
    gamma = table.correlated * t[:, None]
    v = np.diag(sigma**2) + gamma @ gamma.T
    r = t - table.data
    return float(r @ np.linalg.solve(v, r))


class EdgeCases(unittest.TestCase):
    def test_name_never_initialised_raises(self):
        tables = cc.Tables()
        tables.chi2res(0, reaction=615, file_name=fixture("one_point.dat"))
        for mode in (1, 2):
            with self.assertRaises(cc.ClientError) as raised:
                tables.chi2res(mode, np.zeros(1), file_name=fixture("three_reactions.dat"))
            self.assertEqual(str(raised.exception).splitlines(),
                             ["No initialization call for variance matrix",
                              fixture("three_reactions.dat"), "Stop"])
        with self.assertRaises(RuntimeError):  # ClientError is a RuntimeError
            cc.chi2res(1, file_name=fixture("never_loaded.dat"))

    def test_reaction_in_third_block(self):
        echo = io.StringIO()
        with contextlib.redirect_stdout(echo):
            table = cc.AveragedTable(fixture("three_reactions.dat"), 3615, echo=True)
        self.assertEqual(echo.getvalue(), " 3 2 3\n 3 3 3\n 3 4 3\n")
        self.assertEqual((table.n, table.m, table.reaction), (4, 3, 3615))
        self.assertEqual(table.q2.dtype, np.float64)
        np.testing.assert_array_equal(table.data, np.float32([0.12, 0.14, 0.16, 0.18]))
        self.assertEqual(table.correlated.shape, (4, 3))
        self.assertEqual(table.correlated[0, 0], np.float32(-0.6) / np.float32(100))

    def test_theory_equal_to_data_gives_zero(self):
        for reaction in (515, 615, 3615):
            table = cc.AveragedTable(fixture("three_reactions.dat"), reaction)
            self.assertEqual(table.chi2(table.data), 0.0)
            self.assertEqual(table.chi2_dense(table.data), 0.0)

    def test_one_point_formulas(self):
        d, e, s = 2.0, 0.25, 0.5
        cases = [("one_point.dat", 3.0, (3.0 - d) ** 2 / (e * d) ** 2),
                 ("one_point_source.dat", 3.0, (3.0 - d) ** 2 / ((e * d) ** 2 + (s * 3.0) ** 2)),
                 ("one_point_source.dat", 1.0, (1.0 - d) ** 2 / ((e * d) ** 2 + (s * 1.0) ** 2))]
        for name, theory, want in cases:
            with self.subTest(name=name, theory=theory):
                table = cc.AveragedTable(fixture(name), 615)
                self.assertAlmostEqual(table.chi2(np.array([theory])), want, delta=1e-12 * want)
                self.assertAlmostEqual(table.chi2([theory]), want, delta=1e-12 * want)

    def test_chi2res_returns_arrays(self):
        tables = cc.Tables()
        n, x, y, q2, data, chi2 = tables.chi2res(0, reaction=615,
                                                 file_name=fixture("one_point_source.dat"))
        self.assertEqual((n, chi2), (1, 0.0))
        np.testing.assert_array_equal(data, [2.0])
        self.assertEqual(x.dtype, np.float64)
        *_, chi2 = tables.chi2res(2, np.array([3.0]), file_name=fixture("one_point_source.dat"))
        self.assertAlmostEqual(chi2, 0.4, delta=1e-12)

    def test_theory_of_any_dtype_or_stride_is_converted(self):
        table = cc.AveragedTable(fixture("three_reactions.dat"), 615)
        theory = table.data * 1.05
        want = table.chi2(theory)
        strided = np.repeat(theory, 3)[::3]
        self.assertFalse(strided.flags.c_contiguous)
        for given in (strided, theory.astype(np.float32), theory.astype(">f8"), list(theory),
                      np.asfortranarray(theory)):
            with self.subTest(given=type(given).__name__, dtype=getattr(given, "dtype", None)):
                self.assertAlmostEqual(table.chi2(given), want, delta=1e-12 * want)
        self.assertGreater(table.chi2(np.ones(table.n, dtype=np.int32)), 0.0)

    def test_bad_theory_or_file_raises(self):
        table = cc.AveragedTable(fixture("three_reactions.dat"), 615)
        n = table.n
        cases = [(np.ones(n + 1), "theory has %d values for a table of %d points" % (n + 1, n)),
                 (np.ones(n - 1), "theory has %d values" % (n - 1)),
                 (np.r_[np.ones(n - 1), np.nan], "Theory value %d \\(nan\\) is not a finite 4-byte float" % n),
                 (np.r_[np.inf, np.ones(n - 1)], "Theory value 1 \\(inf\\)"),
                 (np.full(n, 1e39), "not a finite 4-byte float"),
                 (np.ones((n, 1)), "one-dimensional"),
                 (np.ones(n) + 1j, "real numbers"),
                 (np.array(["1"] * n), "real numbers")]
        for theory, message in cases:
            for method in (table.chi2, table.chi2_dense, table.inverse_covariance):
                with self.subTest(message=message, method=method.__name__):
                    with self.assertRaisesRegex(cc.ClientError, message):
                        method(theory)
        with self.assertRaisesRegex(cc.ClientError, "Error opening tab.dat file"):
            cc.AveragedTable(fixture("no_such_table.dat"), 615)
        # A name cut at a NUL character would open another file.
        with self.assertRaisesRegex(cc.ClientError, "NUL character"):
            cc.AveragedTable(fixture("one_point.dat") + "\0.bak", 615)

    def test_arrays_are_read_only(self):
        table = cc.AveragedTable(fixture("three_reactions.dat"), 615)
        with self.assertRaises(ValueError):
            table.data[0] = 1.0


class ExampleTable(unittest.TestCase):
    """examples/average's tab.dat: the chi2 of the data and of a 1 % shifted
    theory, against numpy from the values the package's reader gives."""

    def test_chi2_against_dense_numpy_from_the_file(self):
        run = example_run("average")
        path = run.output / "tab.dat"
        table = cc.AveragedTable(path, 615)
        block = cc.read_table(path)[615]
        self.assertEqual((table.n, table.m), block.correlated.shape)
        self.assertEqual(table.chi2(table.data), 0.0)

        p = block.points
        f32 = np.float32
        d = p.value.astype(f32)
        e = np.hypot(p.statistical.astype(f32), p.uncorrelated.astype(f32)) / d
        s = block.correlated.astype(f32) / f32(100)
        theory = 1.01 * table.data
        t = theory.astype(f32).astype(float)
        gamma = s.astype(float) * t[:, None]
        v = np.diag((e.astype(float) * d) ** 2) + gamma @ gamma.T
        r = t - d
        want = float(r @ np.linalg.solve(v, r))
        self.assertGreater(want, 0.1)
        self.assertAlmostEqual(table.chi2(theory), want, delta=1e-10 * want)
        self.assertAlmostEqual(table.chi2_dense(theory), want, delta=1e-10 * want)

class NumpyVersion(unittest.TestCase):
    def test_extension_refuses_a_numpy_it_cannot_read(self):
        code = ("import numpy\nnumpy.__version__ = '3.0.0'\n"
                "try:\n    import corvane\nexcept ImportError as error:\n    print('refused:', error)\n")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        self.assertIn("refused: corvane._client is built for numpy 1.x and 2.x; numpy 3.0.0 is loaded",
                      done.stdout, done.stderr)


class Woodbury(unittest.TestCase):
    def test_equals_dense_numpy_computation(self):
        rng = np.random.default_rng(20240)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "tab.dat")
            for n, m in [(1, 1), (12, 4), (80, 100), (400, 30)]:
                with self.subTest(n=n, m=m):
                    write_table(path, rng, n, m)
                    table = cc.AveragedTable(path, 615)
                    theory = table.data * (1 + 0.02 * rng.standard_normal(n))
                    want = dense_chi2(table, theory)
                    self.assertAlmostEqual(table.chi2(theory), want, delta=1e-10 * want)
                    w = table.inverse_covariance(theory)
                    r = np.float32(theory) - table.data
                    self.assertAlmostEqual(float(r @ w @ r), want, delta=1e-10 * want)


if __name__ == "__main__":
    unittest.main()
