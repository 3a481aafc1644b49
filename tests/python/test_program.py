"""The program as the package ships it: the `corvane` command and corvane.run,
from outside the source tree and without the data variables set."""
import os
import subprocess
import sys
import unittest
from pathlib import Path

import corvane
from helpers import copy_example

DATA_VARIABLES = ("CORVANE_TABLES", "CORVANE_HQ_TABLES", "CORVANE_PDF")
COMMAND = Path(sys.executable).with_name("corvane")


def without_data_variables():
    return {k: v for k, v in os.environ.items() if k not in DATA_VARIABLES}


class Command(unittest.TestCase):
    def test_charm_example_through_the_command_finds_the_packaged_data(self):
        # Charm swimming reads the heavy-quark tables and the parton densities.
        directory = copy_example("charm", "charm_command")
        (directory / "output").mkdir()
        with open(directory / "steering.txt") as steering:
            done = subprocess.run([str(COMMAND)], stdin=steering, cwd=directory, capture_output=True, text=True,
                                  env=without_data_variables())
        self.assertEqual(done.returncode, 0, done.stdout[-2000:])
        run = corvane.read_run(directory, printout=done.stdout)
        self.assertEqual(len(run.table[415].points), 50)
        self.assertEqual(run.printout.ndf, 30)

    def test_exit_status_and_printout_are_the_programs(self):
        directory = copy_example("quickstart", "quickstart_no_output")  # no output/ to write into
        for command in ([str(COMMAND)], [sys.executable, "-m", "corvane"]):
            with self.subTest(command=command[-1]), open(directory / "steering.txt") as steering:
                done = subprocess.run(command, stdin=steering, cwd=directory, capture_output=True, text=True)
                self.assertEqual(done.returncode, 1)
                self.assertIn(" Can not write result files into output/", done.stdout)

    def test_version(self):
        done = subprocess.run([str(COMMAND), "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if "Initiating Corvane" in done.stdout:
            self.skipTest("this build of the program has no command line (it reads the steering only)")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(corvane.__version__, done.stdout)


class Run(unittest.TestCase):
    def test_steering_file_runs_in_its_directory_and_writes_the_printout(self):
        directory = copy_example("average", "average_by_path")
        run = corvane.run(directory / "steering.txt", env=without_data_variables())
        self.assertEqual(run.directory, directory)
        self.assertEqual((run.printout.chi2, run.printout.ndf), (89.7999, 110))
        self.assertTrue((directory / "output" / "tab.dat").is_file())
        self.assertEqual((directory / "corvane.log").read_text(), run.printout.text)
        self.assertTrue(run.printout.text.startswith(" ---"))

    def test_failures_raise_with_the_message_lines(self):
        directory = copy_example("average", "average_failures")
        steering = (directory / "steering.txt").read_text()
        cases = [(steering.replace("data/set_b.dat", "data/missing.dat"), {},
                  ["Can not open file:", "data/missing.dat"]),
                 (steering, {"CORVANE_TABLES": str(directory / "no-tables")},
                  ["Can not open theory table:", str(directory / "no-tables" / "f2nchiq200.dat")]),
                 ("&INPUT\n  NFILES = 1,\n&END\n", {}, ["Error reading INPUT namelist"]),
                 (steering.replace("RLIST    = 615", "RLIST    = 515"), {}, ["Can not find reaction =  615", "Abort"])]
        for text, env, first_lines in cases:
            with self.subTest(message=first_lines[0]):
                with self.assertRaises(corvane.RunError) as raised:
                    corvane.run(text, directory, env=dict(without_data_variables(), **env), log=None)
                error = raised.exception
                self.assertEqual(error.status, 1)
                self.assertEqual(error.lines[:len(first_lines)], first_lines, error.output[-500:])
                self.assertEqual(str(error).splitlines(), error.lines)
                self.assertTrue(error.output.rstrip().endswith(error.lines[-1]))

    def test_environment_keeps_the_users_settings(self):
        env = corvane._program.environment({"CORVANE_TABLES": "/my/tables", "CORVANE_PDF": "", "PATH": "/bin"})
        self.assertEqual(env["CORVANE_TABLES"], "/my/tables")
        self.assertEqual(env["PATH"], "/bin")
        for name in ("CORVANE_HQ_TABLES", "CORVANE_PDF"):
            self.assertTrue(Path(env[name]).exists(), name)
        self.assertTrue((Path(env["CORVANE_PDF"]).parent.parent / "theory" / "f2nchiq200.dat").is_file())


if __name__ == "__main__":
    unittest.main()
