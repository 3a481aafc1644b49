"""The readers of the result files on runs of the examples made with the
installed package: the files of one run must agree with each other (the same
points, errors and matrices seen through different files) and with the C++
client's reading of tab.dat."""
import re
import sys
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

import corvane
from helpers import example_run

F32 = np.float32


def steering_key(steering, key, value):
    """The steering with `key = ...,` set to `value`."""
    changed, count = re.subn(r"(?m)^(\s*%s\s*=\s*)[^,\n]*," % key, r"\g<1>%s," % value, steering)
    assert count == 1, key
    return changed


class Average(unittest.TestCase):
    """examples/average: IOUT = 1311, two data sets, nine sources."""

    @classmethod
    def setUpClass(cls):
        cls.result = example_run("average")
        cls.xsec = cls.result.xsec[615]

    def test_run_has_every_file_of_its_settings(self):
        run = self.result
        self.assertEqual(sorted(run.xsec), [615])
        self.assertEqual(len(self.xsec), 162)
        for name in ("chi2map", "table", "covar", "var", "eigenvalues", "eigenvectors"):
            self.assertIsNotNone(getattr(run, name), name)
        for name in ("f2", "fl", "f2fl", "f2flcor", "f2flcorst"):
            self.assertIsNone(getattr(run, name), name)
        self.assertEqual(sorted(run.per_q2), [615])

    def test_table_reader_agrees_with_the_cpp_client(self):
        table = self.result.table
        self.assertEqual((table.variant, table.sources, table.correlation), (3, 9, None))
        block = table[615]
        self.assertEqual((block.label, block.energy), ("AVE", 101200.0))
        np.testing.assert_array_equal(block.source_numbers, np.arange(1, 10))
        client = corvane.AveragedTable(table.path, 615)
        p = block.points
        for name, column in (("x", client.x), ("y", client.y), ("q2", client.q2), ("value", client.data)):
            np.testing.assert_array_equal(p[name].astype(F32), column, err_msg=name)
        e = np.hypot(p.statistical.astype(F32), p.uncorrelated.astype(F32)) / p.value.astype(F32)
        np.testing.assert_array_equal(e, client.uncorrelated)
        np.testing.assert_array_equal(block.correlated.astype(F32) / F32(100), client.correlated)

    def test_files_agree_on_points_and_errors(self):
        xsec, block = self.xsec, self.result.table[615]
        p = block.points
        np.testing.assert_allclose(xsec.q2, p.q2, atol=0.005)
        np.testing.assert_allclose(xsec.x, p.x, rtol=1e-3)
        # The cross-section file prints F14.8 (5e-9 absolute), tab.dat E14.7.
        np.testing.assert_allclose(xsec.value, p.value, rtol=5e-7, atol=5.1e-9)
        np.testing.assert_allclose(xsec.total, p.total, rtol=5e-7, atol=5.1e-9)
        # The rotated sources are uncorrelated: their effects add in quadrature
        # to the correlated error of each point.
        rotated = block.correlated / 100 * p.value[:, None]
        np.testing.assert_allclose(np.sqrt((rotated ** 2).sum(axis=1)), xsec.correlated, rtol=1e-3, atol=2e-5)
        np.testing.assert_allclose(np.hypot(xsec.uncorrelated, xsec.correlated), xsec.total, atol=2e-8)

    def test_chi2map_counts_the_measurements_of_the_printout(self):
        chi2map, printout = self.result.chi2map, self.result.printout
        self.assertEqual(sorted(set(chi2map.dataset)), [1, 2])
        self.assertEqual(printout.ndf, len(chi2map) - len(self.xsec))
        self.assertEqual((printout.chi2, printout.ndf), (89.7999, 110))
        self.assertTrue(np.all(chi2map.pull[chi2map.measurements == 1] == 0))
        # Every grid point of the cross-section table is measured in the map.
        points = {(round(q2, 2), round(x, 6)) for q2, x in zip(chi2map.q2, chi2map.x)}
        self.assertEqual(points, {(round(q2, 2), round(x, 6)) for q2, x in zip(self.xsec.q2, self.xsec.x)})

    def test_shifts_of_the_printout(self):
        shifts = self.result.shifts
        self.assertEqual(list(shifts.source), list(range(1, 10)))
        self.assertEqual(shifts.name[0], "A_normalisation")
        self.assertEqual(shifts.name[8], "B_radiative_corrections")
        self.assertEqual((shifts.shift[0], shifts.error[0]), (-1.0983, 0.8692))
        self.assertTrue(np.all((shifts.error > 0) & (shifts.error <= 1)))

    def test_matrices_are_one_covariance(self):
        covar, var = self.result.covar, self.result.var
        n = len(self.xsec)
        self.assertEqual(covar.matrix.shape, (n, n))
        self.assertEqual(var.matrix.shape, (n, n))
        self.assertEqual(var.points.dtype.names, ("k", "reaction", "q2", "x", "value"))
        np.testing.assert_array_equal(covar.points.k, np.arange(1, n + 1))
        np.testing.assert_array_equal(var.points.reaction, 615)
        np.testing.assert_allclose(var.points.value, self.xsec.value, atol=1e-8)
        np.testing.assert_allclose(var.points.x, self.xsec.x, rtol=1e-3)
        # var.dat is the inverse of the covariance whose correlations covar.dat holds,
        # and whose diagonal is the square of the total errors.
        v = np.linalg.inv(var.matrix)
        errors = np.sqrt(np.diag(v))
        np.testing.assert_allclose(errors, self.xsec.total, rtol=1e-6)
        np.testing.assert_allclose(v / np.outer(errors, errors), covar.matrix, atol=0.0051)
        np.testing.assert_array_equal(np.diag(covar.matrix), 1.0)

    def test_eigenvectors_are_the_columns_of_an_orthogonal_matrix(self):
        values, p = self.result.eigenvalues, self.result.eigenvectors
        self.assertEqual(p.shape, (9, 9))
        self.assertTrue(np.all(np.diff(values) >= 0))
        np.testing.assert_allclose(p.T @ p, np.eye(9), atol=1e-7)
        first = np.array(corvane.results.lines_of(self.result.output / "eigvectors.dat")[0].split(), dtype=float)
        np.testing.assert_array_equal(p[:, 0], first)

    def test_per_q2_files_hold_the_average_and_the_data_sets(self):
        points = self.result.per_q2[615]
        self.assertEqual(points.groups.points.sum(), len(self.xsec))
        every = points.all
        self.assertEqual(every.points.dtype.names, ("q2", "x", "value", "total"))
        self.assertEqual(every.measured.shape, (162, 2))
        np.testing.assert_allclose(every.points.value, self.xsec.value, rtol=1e-4)
        np.testing.assert_array_equal(every.measured_error[every.measured == 0], 0)
        self.assertEqual(sorted(points.by_q2), sorted(points.groups.q2))
        self.assertEqual(int((every.measured > 0).sum()), len(self.result.chi2map))
        # The per-Q2 files, group after group, are the all-points file.
        joined = np.concatenate([points.by_q2[q2].measured for q2 in points.groups.q2])
        np.testing.assert_array_equal(joined, every.measured)
        only_a = points.by_q2[12.0]
        self.assertTrue(np.all(only_a.measured[:, 1] == 0) and np.all(only_a.measured[:, 0] > 0))

    def test_dataframe(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        frame = corvane.dataframe(self.xsec)
        self.assertEqual(list(frame.columns), ["q2", "x", "y", "value", "uncorrelated", "correlated", "total"])
        np.testing.assert_array_equal(frame["value"].to_numpy(), self.xsec.value)
        points = corvane.dataframe(self.result.per_q2[615].all)
        self.assertEqual(list(points.columns)[-4:], ["value_1", "error_1", "value_2", "error_2"])
        self.assertEqual(len(corvane.dataframe(self.result.table[615])), 162)

    def test_dataframe_without_pandas_says_what_is_missing(self):
        with mock.patch.dict(sys.modules, {"pandas": None}):
            with self.assertRaisesRegex(ImportError, "pip install pandas"):
                corvane.dataframe(self.xsec)


class Extraction(unittest.TestCase):
    """examples/extraction: F2 and FL from three energies, IOUT = 11."""

    @classmethod
    def setUpClass(cls):
        cls.result = example_run("extraction")

    def test_structure_function_tables_agree(self):
        run = self.result
        f2, fl, f2fl = run.f2[615], run.fl[615], run.f2fl
        self.assertEqual((f2.label, fl.label, run.f2.variant), ("F2", "FL", None))
        self.assertEqual((len(f2.points), len(fl.points), len(f2fl)), (35, 35, 35))
        self.assertEqual(f2.correlated.shape, (35, 5))
        np.testing.assert_allclose(f2fl.f2, f2.points.value, atol=5e-4)
        np.testing.assert_allclose(f2fl.fl, fl.points.value, atol=5e-4)
        np.testing.assert_allclose(f2fl.f2_total, f2.points.total, atol=5e-4)
        np.testing.assert_allclose(f2fl.y, f2.points.y, atol=5e-7)
        np.testing.assert_allclose(f2fl.fl_statistical, fl.points.statistical, atol=5e-4)
        # In absolute units the rotated sources add up to the correlated error.
        correlated = np.sqrt(f2.points.total ** 2 - f2.points.statistical ** 2 - f2.points.uncorrelated ** 2)
        np.testing.assert_allclose(np.sqrt((f2.correlated ** 2).sum(axis=1)), correlated, atol=2e-4)

    def test_degrees_of_freedom_count_the_fitted_fl(self):
        run = self.result
        fitted_fl = int((run.f2fl.fl_total != 1.0).sum())
        self.assertEqual(fitted_fl, 21)
        self.assertEqual(run.printout.chi2_dof, {"no systematics": (38.13, 42), "with systematics": (38.96, 42)})
        self.assertEqual(len(run.shifts), 5)

    def test_matrices_list_f2_then_fl(self):
        var, covar = self.result.var, self.result.covar
        self.assertEqual(var.points.dtype.names, ("k", "reaction", "q2", "x", "value", "total"))
        self.assertEqual(var.matrix.shape, (70, 70))
        np.testing.assert_array_equal(var.points.q2[:35], var.points.q2[35:])
        np.testing.assert_allclose(var.points.value[35:], self.result.fl[615].points.value, atol=1e-7)
        np.testing.assert_array_equal(covar.points.reaction[35:], 0)
        for name in ("f2flcor", "f2flcorst"):
            table = getattr(self.result, name)
            self.assertEqual(len(table), 35)
            self.assertTrue(np.all(np.abs(table.correlation) <= 1))
        np.testing.assert_array_equal(self.result.f2flcor.q2, self.result.f2fl.q2)
        fitted = self.result.f2fl.fl_total != 1.0
        np.testing.assert_allclose(self.result.f2flcor.fl_error[fitted], self.result.f2fl.fl_total[fitted], atol=1.5e-3)


class Xf3Extraction(unittest.TestCase):
    """examples/xf3: F2, FL and xF3 from e+p at three energies and e-p at one, IOUT = 11."""

    @classmethod
    def setUpClass(cls):
        cls.result = example_run("xf3")

    def test_tables_and_the_combined_table_agree(self):
        run = self.result
        f2, fl, xf3, f2fl = run.f2[615], run.fl[615], run.xf3[615], run.f2fl
        self.assertEqual((f2.label, fl.label, xf3.label), ("F2", "FL", "XF3"))
        self.assertEqual(len(f2fl), 15)
        np.testing.assert_allclose(f2fl.xf3, xf3.points.value, atol=5e-4)
        np.testing.assert_allclose(f2fl.xf3_statistical, xf3.points.statistical, atol=5e-4)
        np.testing.assert_allclose(f2fl.xf3_total, xf3.points.total, atol=5e-4)
        np.testing.assert_allclose(f2fl.fl, fl.points.value, atol=5e-4)
        # 52 measurements - 15 F2 - 8 fitted FL - 15 fitted xF3
        self.assertEqual(run.printout.chi2_dof["no systematics"][1], 14)
        self.assertEqual(int((f2fl.xf3_total != 1.0).sum()), 15)

    def test_in_point_correlations_agree_with_the_tables(self):
        run = self.result
        for name in ("xf3cor", "xf3corst"):
            table = getattr(run, name)
            self.assertEqual(len(table), 15)
            for column in ("f2_fl", "f2_xf3", "fl_xf3"):
                self.assertTrue(np.all(np.abs(table[column]) <= 1), (name, column))
        np.testing.assert_allclose(run.xf3cor.xf3_error, run.f2fl.xf3_total, atol=1.5e-3)
        np.testing.assert_allclose(run.xf3cor.f2_error, run.f2fl.f2_total, atol=1.5e-3)

    def test_both_reactions_list_the_shared_points(self):
        run = self.result
        self.assertEqual(sorted(run.per_q2), [515, 615])


class TableVariantsAndLongRecords(unittest.TestCase):
    """examples/quickstart under other settings: the three variants of tab.dat
    agree with each other; records longer than a line (101 sources, 11 data
    sets) read whole."""

    def variant(self, hundreds):
        edit = lambda s: steering_key(s, "IOUT", 1003 + 100 * hundreds)  # noqa: E731
        return example_run("quickstart", edit, "quickstart_%d" % hundreds)

    def test_three_variants_of_the_table(self):
        one, two, three = (self.variant(h).table for h in (1, 2, 3))
        self.assertEqual([t.variant for t in (one, two, three)], [1, 2, 3])
        self.assertEqual(one.sources, 3)
        np.testing.assert_array_equal(one.correlation, two.correlation)
        np.testing.assert_allclose(one.correlation, one.correlation.T)
        np.testing.assert_array_equal(np.diag(one.correlation), 1.0)
        readable, declared, rotated = one[615], two[615], three[615]
        self.assertEqual(readable.names, ["A_normalis", "A_energy_s", "B_normalis"])
        self.assertEqual(readable.correlated.shape, declared.correlated.shape)
        np.testing.assert_allclose(readable.correlated, declared.correlated, atol=0.0051)
        np.testing.assert_array_equal(declared.source_numbers, [1, 2, 3])
        p = rotated.points
        np.testing.assert_allclose(readable.points.uncorrelated, 100 * np.hypot(p.statistical, p.uncorrelated) / p.value,
                                   rtol=1e-5)
        # The rotated sources are uncorrelated: in quadrature they give the correlated error.
        effect = np.sqrt(((rotated.correlated / 100) ** 2).sum(axis=1))
        np.testing.assert_allclose(effect, self.variant(3).xsec[615].correlated / p.value, rtol=2e-3)

    def test_record_of_101_sources_continues_on_the_next_line(self):
        run = example_run("quickstart", lambda s: steering_key(s, "NSYSTOT", 101), "quickstart_101")
        block = run.table[615]
        self.assertEqual(block.correlated.shape, (6, 101))
        np.testing.assert_array_equal(block.source_numbers, np.arange(1, 100))
        self.assertEqual(run.eigenvectors.shape, (101, 101))
        np.testing.assert_allclose(run.eigenvectors.T @ run.eigenvectors, np.eye(101), atol=1e-7)
        effect = np.sqrt(((block.correlated / 100) ** 2).sum(axis=1)) * block.points.value
        np.testing.assert_allclose(effect, run.xsec[615].correlated, rtol=2e-3)
        self.assertEqual(len(run.shifts), 101)
        np.testing.assert_array_equal(run.shifts.error[3:], 1.0)
        # The client reads the continued records too.
        table = corvane.AveragedTable(run.table.path, 615)
        self.assertEqual((table.n, table.m), (6, 101))
        np.testing.assert_allclose(table.correlated, block.correlated / 100, rtol=1e-6)
        self.assertEqual(table.chi2(table.data), 0.0)

    def test_records_of_eleven_data_sets_with_y(self):
        def eleven(steering):
            steering = steering_key(steering, "NF2FILES", 11)
            return steering_key(steering, "F2FILES", "10*'data/set_a.dat', 'data/set_b.dat'")

        run = example_run("quickstart", eleven, "quickstart_11")
        every = run.per_q2[615].all
        self.assertEqual(every.points.dtype.names, ("q2", "x", "y", "value", "total"))
        self.assertEqual(every.measured.shape, (6, 11))
        np.testing.assert_array_equal(every.measured[:, :10], np.repeat(every.measured[:, :1], 10, axis=1))
        np.testing.assert_allclose(every.points.y, run.xsec[615].y, rtol=1e-4)
        np.testing.assert_allclose(every.points.value, run.xsec[615].value, rtol=1e-4)
        group = run.per_q2[615].by_q2[25.0]
        self.assertEqual(group.points.dtype.names, ("x", "y", "value", "total"))
        np.testing.assert_allclose(group.measured, every.measured[2:4], rtol=1e-4)


    def test_reaction_without_points(self):
        def two_reactions(steering):
            return steering_key(steering_key(steering, "NREACT", 2), "RLIST", "515, 615")

        run = example_run("quickstart", two_reactions, "quickstart_515")
        self.assertEqual(len(run.xsec[515]), 0)
        self.assertEqual(len(run.xsec[615]), 6)
        self.assertEqual(sorted(run.table.blocks), [515, 615])
        self.assertEqual(run.table[515].correlated.shape, (0, 3))
        empty = run.per_q2[515]
        self.assertEqual((len(empty.groups), len(empty.all.points), empty.by_q2), (0, 0, {}))
        self.assertEqual(len(run.per_q2[615].all.points), 6)


class MalformedFiles(unittest.TestCase):
    def test_errors_name_the_file_and_line(self):
        directory = Path(example_run("average").output)
        cases = [("tab.dat", lambda lines: lines[:5], "tab.dat: the file ends"),
                 ("xsec615", lambda lines: lines[:3] + [lines[3][:40]], r"xsec615, line 4: 4 values, 7 expected"),
                 ("chi2map.dat", lambda lines: [lines[0].replace(" 5.0", " x.0", 1)], r"chi2map.dat, line 1"),
                 ("var.dat", lambda lines: lines[:10], r"var.dat: 162 parameter records announced, 9 lines follow"),
                 ("tab.dat", lambda lines: lines[:2] + ["  1x2" + lines[2][5:]] + lines[3:], r"tab.dat, line 3: not a block header")]
        for name, damage, message in cases:
            with self.subTest(name=name):
                lines = corvane.results.lines_of(directory / name)
                broken = directory.parent / ("broken_" + name)
                broken.write_text("\n".join(damage(lines)) + "\n")
                reader = {"tab.dat": corvane.read_table, "xsec615": corvane.read_xsec,
                          "chi2map.dat": corvane.read_chi2map, "var.dat": corvane.read_var}[name]
                with self.assertRaisesRegex(corvane.FormatError, message):
                    reader(broken)


if __name__ == "__main__":
    unittest.main()
