#!/usr/bin/env bash
# Test: the two levels of tools/setup-debian.sh, with dpkg-query, id, apt-get
# and sudo replaced by stand-ins (nothing is installed, no network is used):
# what each level installs, nothing when everything is present, sudo for a
# user who has it, and the apt-get line with status 1 for one who has not.
# Usage: test-setup-debian.sh WORKDIR
set -u
root="$(cd "$(dirname "$0")/.." && pwd)"
work=$1
rm -rf "$work"
mkdir -p "$work/tools" "$work/bin"
cp "$root/tools/setup-debian.sh" "$work/tools/"
# The Python tools step only records that it ran.
printf '#!/bin/bash\necho setup-python >> "%s/calls"\n' "$work" > "$work/tools/setup-python.sh"
# dpkg-query: every package is installed except those in $MISSING ("all": none is).
cat > "$work/bin/dpkg-query" <<'SH'
#!/bin/bash
package=${!#}
if [ "$MISSING" = all ] || [[ " $MISSING " == *" $package "* ]]; then exit 1; fi
printf 'install ok installed'
SH
printf '#!/bin/bash\necho "$FAKE_UID"\n' > "$work/bin/id"
printf '#!/bin/bash\necho "apt-get $*" >> "%s/calls"\n' "$work" > "$work/bin/apt-get"
printf '#!/bin/bash\necho "sudo" >> "%s/calls"\nexec "$@"\n' "$work" > "$work/bin/sudo"
chmod +x "$work"/bin/* "$work/tools/setup-python.sh"
for tool in grep dirname; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
mkdir -p "$work/nosudo"
for tool in dpkg-query id apt-get grep dirname; do ln -s "$work/bin/$tool" "$work/nosudo/$tool"; done

failed=0
# run LEVEL UID PATH MISSING: the script's status, output and recorded calls.
run() {
  rm -f "$work/calls"
  touch "$work/calls"
  MISSING=$4 FAKE_UID=$2 PATH=$3 /bin/bash "$work/tools/setup-debian.sh" $1 > "$work/out" 2>&1
  status=$?
  calls=$(cat "$work/calls")
  out=$(cat "$work/out")
}
expect() {  # expect NAME CONDITION...
  local name=$1
  shift
  if ! "$@"; then
    echo "FAIL $name"
    echo "  status $status, output: $out"
    echo "  calls: $calls"
    failed=$((failed + 1))
  fi
}
has() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }

# Everything present: nothing installed, no network, whoever runs it.
run "" 1000 "$work/nosudo" ""
expect "main level, all present" [ $status -eq 0 ]
expect "main level, all present: no calls" [ -z "$calls" ]
run --tests 1000 "$work/nosudo" ""
expect "test level, all present" [ $status -eq 0 ]
expect "test level, all present: only the Python tools step" [ "$calls" = setup-python ]

# Nothing installed, as root: the main level installs its packages only.
run "" 0 "$work/nosudo" all
expect "main level as root" [ $status -eq 0 ]
expect "main level updates the lists" has "$calls" "apt-get update"
expect "main level installs the program's packages" \
  has "$calls" "install -y -qq --no-install-recommends cmake g++ ninja-build liblapack-dev libopenblas-dev libopenblas0-serial zlib1g-dev python3-matplotlib"
for package in libgtest-dev gfortran clang python3-venv libbenchmark-dev; do
  expect "main level leaves $package out" lacks "$calls" "$package"
done
expect "main level leaves the Python tools out" lacks "$calls" setup-python

# The test level on top of the main level: only the missing test packages.
run --tests 0 "$work/nosudo" "gfortran clang"
expect "test level as root" [ $status -eq 0 ]
expect "test level installs what is missing" has "$calls" "--no-install-recommends gfortran clang"$'\n'"setup-python"

# A user with sudo goes through sudo.
run "" 1000 "$work/bin" "cmake"
expect "user with sudo" [ $status -eq 0 ]
expect "user with sudo: apt-get through sudo" [ "$calls" = $'sudo\napt-get update -qq\nsudo\napt-get install -y -qq --no-install-recommends cmake' ]

# A user without sudo: the command to run, status 1, nothing attempted.
run --tests 1000 "$work/nosudo" "g++ clang"
expect "user without sudo: status 1" [ $status -eq 1 ]
expect "user without sudo: the apt-get line" has "$out" "apt-get update && apt-get install -y --no-install-recommends g++ clang"
expect "user without sudo: nothing run" [ -z "$calls" ]

[ "$failed" -eq 0 ] && echo "setup levels: all checks passed"
[ "$failed" -eq 0 ]
