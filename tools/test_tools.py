#!/usr/bin/python3
"""Tests of tools/plot and tools/export on real runs and on a generated run.

Usage: test_tools.py CORVANE WORKDIR [TestClass ...]

Runs the program on every example (examples/*) and on a case generated from a
program test case (two reactions at two energies, per-Q2 files with y, the
covariance files; once with LOGAVE), then draws the figures and exports every
run. The data checks feed the drawing code files whose columns carry known
values, so that a column mix-up shows as a wrong number, not as a picture.
Exit status 77 when the export is tested without hepdata-validator installed.
"""
import importlib.machinery
import math
import os
import pathlib
import shutil
import subprocess
import sys
import types
import unittest

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
import runfiles as rf  # noqa: E402

VENV = pathlib.Path(os.environ.get("CORVANE_TOOLS_VENV", HERE / ".venv"))
VALIDATE = VENV / "bin" / "hepdata-validate"
CORVANE = WORK = None


def load(name):
    loader = importlib.machinery.SourceFileLoader(name, str(HERE / name))
    module = types.ModuleType(name)
    module.__file__ = str(HERE / name)
    loader.exec_module(module)
    return module


plot = load("plot")
export = load("export")

EXAMPLES = sorted(p.name for p in (ROOT / "examples").iterdir() if (p / "steering.txt").exists())
GENERATED = {"generated": "", "generated_logave": " LOGAVE = T,"}
_runs = {}


def run_of(name):
    """The run directory of an example or a generated case, run once per test process."""
    if name in _runs:
        return _runs[name]
    work = WORK / "runs" / name
    shutil.rmtree(work, ignore_errors=True)
    if name in GENERATED:
        case = ROOT / "tests" / "program" / "cases" / "results_rotated_sources"
        shutil.copytree(case, work, ignore=shutil.ignore_patterns("expected*"))
        steering = (work / "steering.txt").read_text()
        (work / "steering.txt").write_text(steering.replace("IOUT     = 302,", "IOUT     = 1314," + GENERATED[name]))
    else:
        shutil.copytree(ROOT / "examples" / name, work)
        shutil.rmtree(work / "output", ignore_errors=True)
        shutil.rmtree(work / "figures", ignore_errors=True)
    (work / "output").mkdir()
    with open(work / "steering.txt") as steering, open(work / "corvane.log", "w") as log:
        subprocess.run([CORVANE], cwd=work, stdin=steering, stdout=log, check=True)
    _runs[name] = work
    return work


def tool(name, *args):
    return subprocess.run([sys.executable, str(HERE / name), *map(str, args)], capture_output=True, text=True)


class Figures(unittest.TestCase):
    """Every run draws its figures; the report names them."""

    def expected(self, run):
        steering = rf.read_steering(run)
        output = run / "output"
        names = [f"{'reduced' if steering.extraction else 'average'}_{r}.png" for r in steering.rlist]
        names += ["shifts.png", "report.html"]
        if steering.extraction:
            names.append("f2fl.png")
        else:
            names.append("pulls.png")
        if (output / "covar.dat").exists():
            names.append("correlation.png")
        return names

    def test_every_run_draws_its_figures(self):
        for name in EXAMPLES + list(GENERATED):
            with self.subTest(run=name):
                run = run_of(name)
                shutil.rmtree(run / "figures", ignore_errors=True)
                done = tool("plot", run, "--report")
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, "")
                figures = run / "figures"
                for figure in self.expected(run):
                    path = figures / figure
                    self.assertTrue(path.is_file() and path.stat().st_size > 0, f"{figure} missing")
                    if figure.endswith(".png"):
                        self.assertEqual(path.read_bytes()[1:4], b"PNG", figure)
                        self.assertIn(figure, (figures / "report.html").read_text())
                self.assertEqual([p.name for p in figures.iterdir() if p.name.endswith(".tmp")], [])

    def test_formats_and_resolution(self):
        run = run_of("quickstart")
        for fmt, magic in (("pdf", b"%PDF"), ("svg", b"<?xml")):
            with self.subTest(fmt=fmt):
                out = WORK / f"figures_{fmt}"
                done = tool("plot", run, "--out", out, "--format", fmt)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue((out / f"average_615.{fmt}").read_bytes().startswith(magic))
        sizes = {}
        for dpi in (72, 144):
            out = WORK / f"figures_{dpi}"
            self.assertEqual(tool("plot", run, "--out", out, "--dpi", dpi).returncode, 0)
            header = (out / "pulls.png").read_bytes()[16:24]
            sizes[dpi] = (int.from_bytes(header[:4], "big"), int.from_bytes(header[4:], "big"))
        self.assertEqual(sizes[144], (2 * sizes[72][0], 2 * sizes[72][1]))
        self.assertNotEqual(tool("plot", run, "--format", "gif").returncode, 0)

    def test_chi2_per_data_set_adds_up_to_the_printed_chi2(self):
        # The per-set χ² of the report, derived from the pulls, must add up to the
        # program's own χ² without the source penalty.
        for name in ("average", "charm", "generated", "generated_logave"):
            with self.subTest(run=name):
                run = run_of(name)
                steering = rf.read_steering(run)
                per_set = rf.chi2_per_data_set(steering, rf.read_data_sets(run, steering), run / "output")
                printed = float((run / "corvane.log").read_text().split("Chi2 EXCLUDING systematics=")[1].split()[0])
                self.assertEqual(sorted(per_set), list(range(1, len(steering.files) + 1)))
                self.assertAlmostEqual(sum(c for c, _ in per_set.values()), printed, delta=2e-3 + 2e-5 * printed)


def e14(v):
    return f"{v:14.7E}"


class DataCheck(unittest.TestCase):
    """The drawing code takes its numbers from the right columns."""

    def make_run(self, mode):
        """Two data sets of reaction 615 at different energies, one Q2 group of three points.

        Data set d at point i has value 1 + 0.1·d + 0.001·i and error 0.01·d;
        the average is 1 + 0.001·i with total error 0.002; y is 0.5.
        """
        run = WORK / f"data_check_{mode}"
        shutil.rmtree(run, ignore_errors=True)
        (run / "output").mkdir(parents=True)
        (run / "steering.txt").write_text(
            f"&INPUT NF2FILES = 2, F2FILES = 'a.dat', 'b.dat', NREACT = 1, RLIST = 615, COMEXP = 100000.,\n"
            f" IOUT = {mode}, IAVMETH = 1 &END\n&SYST NSYSTOT = 1 &END\n")
        (run / "a.dat").write_text("&FHEAD REACTION = 615 &END\n")
        (run / "b.dat").write_text("&FHEAD CMEEXP = 50000. &END\n")
        (run / "output" / "615q2.dat").write_text("   10.00   3\n")
        xs = [0.001, 0.002, 0.005]
        rows = []
        for i, x in enumerate(xs, start=1):
            fields = [f"{x:13.8f}"] + ([f"{0.5:13.5E}"] if mode in (3, 4) else [])
            for d in (1, 2):
                present = not (d == 2 and i == 3)
                fields += [f"{(1 + 0.1 * d + 0.001 * i) if present else 0:13.5E}",
                           f"{(0.01 * d) if present else 0:13.5E}"]
            fields += [f"{1 + 0.001 * i:13.5E}", f"{0.002:13.5E}"]
            rows.append("".join(fields))
        (run / "output" / "615_10.00.dat").write_text("\n".join(rows) + "\n")
        # F2 = 1.2 + 0.01·i, FL = 0.3 at the first two points and frozen at the third.
        for kind, name in (("F2", "f2.dat"), ("FL", "fl.dat")):
            lines = [f"    3{kind:>8}  1  1  615100000.000 O 1"]
            for i, x in enumerate(xs, start=1):
                value = 1.2 + 0.01 * i if kind == "F2" else (0.3 if i < 3 else 0.0)
                stat, total = (0.01 * i, 0.03 * i) if value else (0.0, 1.0)
                unc = 0.02 * i if value else 1.0
                lines.append("".join(e14(v) for v in (x, 0.5, 10.0, value, stat, unc, total)))
                lines.append(f"{0.001 * i if value else 0:8.4f}")
            (run / "output" / name).write_text("\n".join(lines) + "\n")
        return run

    def test_average_panels_read_value_and_error_of_each_set(self):
        for mode in (1, 3):
            with self.subTest(mode=mode):
                run = self.make_run(mode)
                steering = rf.read_steering(run)
                steering.iavmeth = 0
                (panel,) = plot.average_panels(run, steering, rf.read_data_sets(run, steering), 615)
                self.assertEqual(panel["q2"], 10.0)
                np.testing.assert_allclose(panel["ave"], [1.001, 1.002, 1.003])
                np.testing.assert_allclose(panel["etot"], [0.002] * 3)
                (a, xa, va, ea, aa, _), (b, xb, vb, eb, ab, mb) = panel["data"]
                self.assertEqual((a.label, b.label), ("a", "b"))
                np.testing.assert_allclose(xa, [0.001, 0.002, 0.005])
                np.testing.assert_allclose(va, [1.101, 1.102, 1.103])
                np.testing.assert_allclose(ea, [0.01] * 3)
                np.testing.assert_allclose(xb, [0.001, 0.002])  # b does not measure the third point
                np.testing.assert_allclose(vb, [1.201, 1.202])
                np.testing.assert_allclose(eb, [0.02] * 2)
                np.testing.assert_allclose(aa, [1.001, 1.002, 1.003])  # the average each point is divided by
                np.testing.assert_allclose(ab, [1.001, 1.002])
                self.assertEqual(list(mb), [True, True, False])

    def test_reduced_panels_compare_each_energy_with_f2_minus_fl_term(self):
        run = self.make_run(3)
        steering = rf.read_steering(run)
        sets = rf.read_data_sets(run, steering)
        self.assertEqual([(d.reaction, d.s) for d in sets], [(615, 100000.0), (615, 50000.0)])
        (panel,) = plot.reduced_panels(run, steering, sets, 615)
        for d, x, v, e, pred, perr in panel["data"]:
            f = np.array([rf.fl_coefficient(10.0, xi, d.s) for xi in x])
            f2 = 1.2 + 0.01 * np.arange(1, len(x) + 1)
            fl = np.where(np.arange(1, len(x) + 1) < 3, 0.3, 0.0)  # frozen FL counts as 0
            fl_total = np.where(fl != 0, 0.03 * np.arange(1, len(x) + 1), 0.0)
            np.testing.assert_allclose(pred, f2 - f * fl)
            # no f2flcor.dat: the errors of F2 and f·FL in quadrature
            np.testing.assert_allclose(perr, np.hypot(0.03 * np.arange(1, len(x) + 1), f * fl_total))
        self.assertAlmostEqual(rf.fl_coefficient(10.0, 0.001, 50000.0), 0.04 / 1.64)
        # With output/f2flcor.dat the F2-FL correlation enters the error of the combination.
        (run / "output" / "f2flcor.dat").write_text(
            "".join(f"{10.0:10.2f}{x:12.4E}{0.1:10.3f}{0.1:10.3f}{0.5:10.3f}\n" for x in (0.001, 0.002, 0.005)))
        (panel,) = plot.reduced_panels(run, steering, sets, 615)
        d, x, _, _, _, perr = panel["data"][0]
        f = np.array([rf.fl_coefficient(10.0, xi, d.s) for xi in x])
        e2, el = 0.03 * np.arange(1, 4), np.array([0.03, 0.06, 0.0])
        np.testing.assert_allclose(perr, np.sqrt(e2 ** 2 + (f * el) ** 2 - 2 * f * 0.5 * e2 * el))

    def test_structure_functions_leave_frozen_points_out_of_view(self):
        sf = plot.structure_functions(self.make_run(1) / "output")
        f2, fl = sf["F2"][615], sf["FL"][615]
        self.assertEqual([r[2:5] for r in f2], [(1.21, 0.01, 0.03), (1.22, 0.02, 0.06), (1.23, 0.03, 0.09)])
        self.assertEqual([r[5] for r in fl], [True, True, False])


class Export(unittest.TestCase):
    """Every run exports a submission that the pinned validator accepts."""

    def validate(self, folder):
        return subprocess.run([VALIDATE, "-d", folder], capture_output=True, text=True)

    def test_every_run_exports_a_valid_submission(self):
        import yaml
        for name in EXAMPLES + list(GENERATED):
            with self.subTest(run=name):
                run = run_of(name)
                steering = rf.read_steering(run)
                out = WORK / "hepdata" / name
                shutil.rmtree(out, ignore_errors=True)
                done = tool("export", run, "--out", out)
                if not steering.extraction and steering.iout // 100 % 10 != 3:
                    self.assertNotEqual(done.returncode, 0)  # no table with rotated sources
                    continue
                self.assertEqual(done.returncode, 0, done.stderr)
                # The same bytes under the environment's numpy 2 and PyPI's PyYAML.
                again = WORK / "hepdata_numpy2" / name
                shutil.rmtree(again, ignore_errors=True)
                redone = subprocess.run([VENV / "bin" / "python", HERE / "export", run, "--out", again],
                                        capture_output=True, text=True)
                self.assertEqual(redone.returncode, 0, redone.stderr)
                for path in out.iterdir():
                    self.assertEqual(path.read_bytes(), (again / path.name).read_bytes(), path.name)
                checked = self.validate(out)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                docs = list(yaml.safe_load_all((out / "submission.yaml").read_text()))
                files = [d["data_file"] for d in docs[1:]]
                has_cov = (run / "output" / "covar.dat").exists()
                self.assertEqual("covariance.yaml" in files, has_cov)
                tables = [yaml.safe_load((out / f).read_text()) for f in files if f != "covariance.yaml"]
                for doc, table in zip(docs[1:], tables):
                    observable = table["dependent_variables"][0]["header"]["name"]
                    self.assertEqual(doc["keywords"][1]["values"], [observable])
                    heads = [v["header"]["name"] for v in table["independent_variables"]]
                    structure_function = observable in ("F2", "FL", "XF3")
                    self.assertEqual(heads, ["Q**2", "X"] if structure_function else ["Q**2", "X", "Y"])
                    qualifiers = [q["name"] for q in table["dependent_variables"][0]["qualifiers"]]
                    self.assertEqual("SQRT(S)" in qualifiers, not structure_function)
                if has_cov:
                    self.check_covariance(yaml.safe_load((out / "covariance.yaml").read_text()), tables)

    def check_covariance(self, cov, tables):
        """The covariance is symmetric, positive and its diagonal is the square of each point's total error."""
        totals = [math.sqrt(sum((e["symerror"] if "symerror" in e else e["asymerror"]["plus"]) ** 2
                                for e in v["errors"]))
                  for t in tables for v in t["dependent_variables"][0]["values"]]
        n = len(totals)
        i = [v["value"] for v in cov["independent_variables"][0]["values"]]
        j = [v["value"] for v in cov["independent_variables"][1]["values"]]
        self.assertEqual((i[:n + 1], j[:n + 1]), ([1] * n + [2], list(range(1, n + 1)) + [1]))
        matrix = np.array([v["value"] for v in cov["dependent_variables"][0]["values"]]).reshape(n, n)
        np.testing.assert_allclose(matrix, matrix.T, rtol=0, atol=1e-12)
        np.testing.assert_allclose(np.sqrt(np.diag(matrix)), totals, rtol=2e-3)
        self.assertGreater(np.linalg.eigvalsh(matrix).min(), 0)

    def test_extraction_covariance_couples_f2_and_fl_of_a_point(self):
        run = run_of("extraction")
        paths, tables = export.run_tables(run, rf.read_steering(run), None)
        cov = export.table_covariance(tables, run / "output")
        f2, fl = tables
        self.assertLess(len(fl.rows), len(fl.block.points))  # frozen FL left out
        a = fl.rows[0]  # the F2 of the same grid point is row a of the F2 table
        b = len(f2.rows) + 0
        rho_file = export.pair_correlation(export.read_f2flcorst(run / "output"), fl.block.points[a][2],
                                           fl.block.points[a][0])
        unc = lambda p: math.hypot(p[4], p[5])  # noqa: E731
        rotated = np.dot(f2.block.rotated_absolute(f2.block.points[a]), fl.block.rotated_absolute(fl.block.points[a]))
        expected = rotated + rho_file * unc(f2.block.points[a]) * unc(fl.block.points[a])
        self.assertNotEqual(rho_file, 0)
        self.assertAlmostEqual(cov[a, b], expected, places=12)

    def test_xf3_covariance_couples_the_three_functions_of_a_point(self):
        run = run_of("xf3")
        paths, tables = export.run_tables(run, rf.read_steering(run), None)
        cov = export.table_covariance(tables, run / "output")
        f2, fl, xf3 = tables
        k = xf3.rows[0]  # the point's row in the F2 table: F2 is never frozen
        a, b = k, len(f2.rows) + len(fl.rows) + 0
        record = [r for r in export.read_xf3corst(run / "output")
                  if abs(r[0] - f2.block.points[k][2]) < 0.006 and abs(r[1] - f2.block.points[k][0]) < 6e-4 * r[1]]
        unc = lambda p: math.hypot(p[4], p[5])  # noqa: E731
        rotated = np.dot(f2.block.rotated_absolute(f2.block.points[k]),
                         xf3.block.rotated_absolute(xf3.block.points[k]))
        self.assertNotEqual(record[0][3], 0)
        self.assertAlmostEqual(cov[a, b], rotated + record[0][3] * unc(f2.block.points[k]) * unc(xf3.block.points[k]),
                               places=12)

    def test_covariance_checked_against_the_program(self):
        # A table whose rotated errors disagree with var.dat is not exported.
        run = WORK / "export_damaged"
        shutil.rmtree(run, ignore_errors=True)
        shutil.copytree(run_of("generated"), run)
        tab = run / "output" / "tab.dat"
        lines = tab.read_text().splitlines()
        k = next(n for n, line in enumerate(lines) if "AVE" in line) + 2
        rotated = rf.fields(lines[k], 8)
        swapped = [rotated[1], rotated[0]] + rotated[2:]  # the same total, another correlation
        lines[k] = "".join(f"{v:8.4f}" for v in swapped)
        tab.write_text("\n".join(lines) + "\n")
        done = tool("export", run)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("differs from the inverse of", done.stderr)
        self.assertFalse((run / "hepdata").exists())

    def test_errors_that_do_not_add_up_stop_the_export(self):
        run = WORK / "export_total"
        shutil.rmtree(run, ignore_errors=True)
        shutil.copytree(run_of("quickstart"), run)
        tab = run / "output" / "tab.dat"
        lines = tab.read_text().splitlines()
        k = next(n for n, line in enumerate(lines) if "AVE" in line) + 1
        values = rf.fields(lines[k], 14)
        values[6] *= 1.1
        lines[k] = "".join(e14(v) for v in values)
        tab.write_text("\n".join(lines) + "\n")
        done = tool("export", run)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("the errors add up to", done.stderr)

    def test_validator_rejects_a_broken_submission(self):
        run = run_of("average")
        out = WORK / "hepdata_broken"
        shutil.rmtree(out, ignore_errors=True)
        self.assertEqual(tool("export", run, "--out", out).returncode, 0)
        data = out / "table1_ave_615.yaml"
        data.write_text(data.read_text().replace("dependent_variables:", "dependent_variable:"))
        self.assertNotEqual(self.validate(out).returncode, 0)


class Readers(unittest.TestCase):
    def test_group_format(self):
        cases = [
            ("&FHEAD NF2FILE = 2, SYSTYPE = 3, 0, REACTION = 515, &END", "FHEAD",
             {"NF2FILE": {1: "2"}, "SYSTYPE": {1: "3", 2: "0"}, "REACTION": {1: "515"}}),
            ("text before\n&fhead percent(0) = 3*T,\n cmeexp = 1.5D3 /\n KEY = 1", "FHEAD",
             {"PERCENT": {0: "T", 1: "T", 2: "T"}, "CMEEXP": {1: "1.5D3"}}),
            ("&INPUT F2FILES = 'a/b.dat', 'it''s', NAME(3) = \"x\" &END", "INPUT",
             {"F2FILES": {1: "a/b.dat", 2: "it's"}, "NAME": {3: "x"}}),
            ("no group here", "INPUT", {}),
        ]
        for text, name, want in cases:
            with self.subTest(text=text):
                self.assertEqual(rf.read_group(text, name), want)

    def test_reaction_words(self):
        cases = [(615, "NC $e^+p$", "E+ P --> E+ X"), (515, "NC $e^-p$", "E- P --> E- X"),
                 (3615, "CC $e^+p$", "E+ P --> NUEBAR X"), (20515, "NC $e^-p$", "E- P --> E- X")]
        for code, words, reaction in cases:
            with self.subTest(code=code):
                process, _, re = rf.process_words(code)
                self.assertEqual((process, re), (words, reaction))
        self.assertEqual(rf.sqrt_s_words([101200.0, 63250.0, 50600.0]), r"$\sqrt{s}$ = 225, 251, 318 GeV")

    def test_atomic_write_replaces_a_link_and_keeps_the_old_file_on_failure(self):
        folder = WORK / "atomic"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        outside = folder / "outside.txt"
        outside.write_text("keep")
        (folder / "figure.png").symlink_to(outside)
        rf.write_text_atomic(folder / "figure.png", "new")
        self.assertFalse((folder / "figure.png").is_symlink())
        self.assertEqual(((folder / "figure.png").read_text(), outside.read_text()), ("new", "keep"))

        def broken(out):
            out.write(b"half")
            raise RuntimeError("disk full")
        with self.assertRaises(RuntimeError):
            rf.write_atomic(folder / "figure.png", broken)
        self.assertEqual((folder / "figure.png").read_text(), "new")
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["figure.png", "outside.txt"])


def main():
    global CORVANE, WORK
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    CORVANE, WORK = os.path.abspath(sys.argv[1]), pathlib.Path(sys.argv[2]).resolve()
    WORK.mkdir(parents=True, exist_ok=True)
    names = sys.argv[3:] or ["Figures", "DataCheck", "Export", "Readers"]
    if "Export" in names and not VALIDATE.exists():
        print(f"hepdata-validator is not installed ({VALIDATE}): run tools/setup-python.sh")
        sys.exit(77)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromName(n, sys.modules[__name__]) for n in names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
