"""The bundled program: the `corvane` command of the package and corvane.run()."""
import os
import subprocess
import sys
from pathlib import Path

_PACKAGE = Path(__file__).resolve().parent
_DATA = _PACKAGE / "data"

# The program's data directories (and file) by the environment variable that
# names them; a variable the user has set is left alone.
_DATA_VARIABLES = {
    "CORVANE_TABLES": _DATA / "theory",
    "CORVANE_HQ_TABLES": _DATA / "heavyquark",
    "CORVANE_PDF": _DATA / "pdf" / "nf3nlo_0000.dat",
}

# At most this many lines from the end of the printout make the message of a failed run.
_MESSAGE_LINES = 10


class RunError(RuntimeError):
    """A run that ended with a non-zero exit status.

    `lines` holds the message (the last lines of the printout, where the
    program writes the lines of a fatal condition), `status` the exit status,
    `output` the whole printout and `stderr` the standard error.
    """

    def __init__(self, lines, status, output, stderr=""):
        self.lines = lines
        self.status = status
        self.output = output
        self.stderr = stderr
        super().__init__("\n".join(lines) if lines else "corvane ended with exit status %d" % status)


def executable():
    """Path of the bundled `corvane` program."""
    path = _PACKAGE / "bin" / "corvane"
    if not path.is_file():
        raise FileNotFoundError("the corvane package has no program at %s (reinstall the package)" % path)
    return path


def environment(base=None):
    """The environment for the bundled program: `base` (default os.environ) with
    the data variables set to the package's data where they are unset or empty."""
    env = dict(os.environ if base is None else base)
    for name, path in _DATA_VARIABLES.items():
        if not env.get(name):
            env[name] = str(path)
    return env


def main(argv=None):
    """Entry point of the `corvane` command: runs the bundled program with the
    arguments given, standard input and output passed straight through."""
    args = sys.argv[1:] if argv is None else list(argv)
    program = str(executable())
    if os.name == "posix":
        os.execve(program, [program] + args, environment())
    return subprocess.call([program] + args, env=environment())


def _message(output, stderr):
    """The message lines of a failed run. The program prints them last, as
    free-format lines (one leading blank each): the trailing run of such lines,
    back to a blank line or the banner's rule; a message in another layout ends
    in its last line (with the one before it when that is a closing "Abort" or
    "STOP"). Standard error follows."""
    lines = output.splitlines()
    message = []
    for line in reversed(lines):
        text = line.strip()
        if not line.startswith(" ") or not text or set(text) == {"-"} or len(message) == _MESSAGE_LINES:
            break
        message.append(text)
    message.reverse()
    if not message:
        tail = [line.strip() for line in lines if line.strip()][-2:]
        message = tail if tail and tail[-1].upper() in ("ABORT", "STOP") else tail[-1:]
    return message + [line for line in stderr.splitlines() if line.strip()]


def _steering_text(steering):
    """The steering text and, for a file, its directory."""
    if isinstance(steering, os.PathLike) or ("\n" not in steering and "&" not in steering):
        path = Path(steering)
        return path.read_text(), path.resolve().parent
    return steering, None


def _output_option(args):
    """The result directory that `args` give with --output (default output)."""
    args = [str(a) for a in args]
    for i, arg in enumerate(args):
        if arg == "--output" and i + 1 < len(args):
            return args[i + 1]
        if arg.startswith("--output="):
            return arg[len("--output="):]
    return "output"


def run(steering, workdir=None, *, args=(), log="corvane.log", env=None, timeout=None):
    """Runs the bundled program and returns the parsed run (corvane.Run).

    `steering` is the steering text, or the path of a steering file (a path
    object, or a string without a newline and without '&'). The program runs
    in `workdir` (default: the steering file's directory, or the current
    directory for a text), where the file names of the steering are looked up;
    its result directory (output/, or the one given by `--output DIR` in
    `args`) is created when missing. The printout is written to
    `workdir/log` (None: not written) and kept as Run.printout. `args` are
    passed to the program before the steering comes on its standard input.
    Raises RunError with the program's message lines when the run fails.
    """
    from corvane.results import read_run

    text, steering_dir = _steering_text(steering)
    directory = Path(workdir if workdir is not None else steering_dir or Path.cwd())
    output = directory / _output_option(args)
    output.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([str(executable())] + [str(a) for a in args], input=text, cwd=directory,
                          env=environment(env), capture_output=True, text=True, timeout=timeout)
    if log is not None:
        (directory / log).write_text(done.stdout)
    if done.returncode != 0:
        raise RunError(_message(done.stdout, done.stderr), done.returncode, done.stdout, done.stderr)
    return read_run(directory, output=output, printout=done.stdout)
