#!/usr/bin/env bash
# The program's command line, end to end.
# Usage: command_line.sh CORVANE EXAMPLE_DIR WORKDIR
set -u
corvane=$1
example=$2
work=$3
failed=0
check() {  # check NAME CONDITION...: reports NAME when the condition fails
  local name=$1
  shift
  if ! "$@"; then
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}
contains() { grep -qF -- "$2" "$1"; }

rm -rf "$work"
mkdir -p "$work"
cp -r "$example/." "$work/"
cd "$work" || exit 1
rm -rf output other && mkdir output other

# --help and --version: standard output only, status 0, no waiting on standard input.
"$corvane" --help > help.out 2> help.err < /dev/null
check "--help status" [ $? -eq 0 ]
check "--help usage" contains help.out "Usage: corvane"
check "--help options" contains help.out "--output DIR"
check "--help environment" contains help.out "CORVANE_TABLES"
docs=$(sed -n 's/^Documentation: \(.*\)\/user-guide.md.*/\1/p' help.out)
check "--help names an existing user guide" [ -f "$docs/user-guide.md" ]
check "--help stderr empty" [ ! -s help.err ]
"$corvane" --version > version.out < /dev/null
check "--version status" [ $? -eq 0 ]
check "--version line" grep -qE '^corvane [0-9]+\.[0-9]+\.[0-9]+( \(git [^)]+\))?$' version.out

# Usage errors: status 2, the message on standard error, nothing on standard output.
while IFS='|' read -r arguments message; do
  # shellcheck disable=SC2086
  "$corvane" $arguments > usage.out 2> usage.err < /dev/null
  status=$?
  check "'$arguments' status $status" [ $status -eq 2 ]
  check "'$arguments' message" contains usage.err "$message"
  check "'$arguments' usage line" contains usage.err "Usage: corvane"
  check "'$arguments' stdout empty" [ ! -s usage.out ]
done <<'CASES'
--bogus steering.txt|corvane: unknown option '--bogus'
steering.txt --output|option --output needs a directory
steering.txt other.txt|more than one steering file
CASES

# A steering file argument gives the same run as the steering on standard input.
"$corvane" < steering.txt > stdin.out
check "stdin run status" [ $? -eq 0 ]
mv output stdin_output && mkdir output
"$corvane" steering.txt > file.out
check "file run status" [ $? -eq 0 ]
check "file run prints the same" cmp -s stdin.out file.out
check "file run writes the same files" diff -r stdin_output output

# --output DIR: the same files in DIR, nothing in output/.
rm -rf output/*
"$corvane" --output other steering.txt > other.out
check "--output status" [ $? -eq 0 ]
check "--output prints the same" cmp -s stdin.out other.out
check "--output writes the same files into DIR" diff -r stdin_output other
check "--output leaves output/ alone" [ -z "$(ls -A output)" ]
"$corvane" --output missing steering.txt > missing_dir.out
check "--output missing status" [ $? -eq 1 ]
check "--output missing message" contains missing_dir.out "Can not write result files into missing/"

# A steering file that does not exist: the run's failure convention.
"$corvane" no-such-steering.txt > no_file.out
check "missing steering status" [ $? -eq 1 ]
check "missing steering message" contains no_file.out "Can not open steering file:"

# Standard input a terminal, no file: a notice on standard error, then the
# steering is read from the terminal (here: end of input at once).
/usr/bin/python3 - "$corvane" <<'PY' > tty.out
import os, pty, select, sys
try:
    pid, fd = pty.fork()
except OSError as error:  # no pseudo-terminals here (a bare chroot)
    print("no terminal:", error)
    sys.exit(0)
if pid == 0:
    os.execv(sys.argv[1], [sys.argv[1]])
text = b""
sent = False
while True:
    ready, _, _ = select.select([fd], [], [], 10)
    if not ready:
        break
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    text += chunk
    if not sent and b"Ctrl-D" in text:
        os.write(fd, b"\x04")
        sent = True
_, status = os.waitpid(pid, 0)
sys.stdout.write(text.decode(errors="replace"))
print("exit", os.waitstatus_to_exitcode(status))
PY
if grep -q "^no terminal:" tty.out; then
  echo "skipped the terminal checks: $(cat tty.out)"
else
  check "terminal notice" contains tty.out "corvane: reading the steering from the terminal"
  check "terminal end of input" contains tty.out "exit 1"
fi

if [ "$failed" -eq 0 ]; then echo "command line: all checks passed"; fi
[ "$failed" -eq 0 ]
