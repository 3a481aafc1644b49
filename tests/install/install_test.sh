#!/usr/bin/env bash
# The installed program and client:
#  - cmake --install into a fresh prefix puts every piece in place;
#  - the build commands of docs/client.md work as written (in the build tree
#    and against the prefix), and a CMake project builds a C and a C++ fit
#    with find_package(CorvaneClient);
#  - the installed program finds its installed tables with no environment
#    variable and gives the same run as the build-tree program.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR WORKDIR
set -u
source_dir=$1
build_dir=$2
work=$3
prefix=$work/prefix
fixture=$source_dir/tests/fixtures/client/one_point_source.dat
failed=0
skipped=()
fail() {
  echo "FAIL $*"
  failed=$((failed + 1))
}
unset CORVANE_TABLES CORVANE_HQ_TABLES CORVANE_PDF

rm -rf "$work"
mkdir -p "$work"
if ! cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log"; then
  cat "$work/install.log"
  echo "FAIL cmake --install"
  exit 1
fi
libdir=$(dirname "$(find "$prefix" -name libcorvane_client.so | head -1)")
for file in bin/corvane include/corvane/client/corvane_client.h include/corvane/client/client.hpp \
  share/corvane/fortran/corvane_client.f90 share/corvane/tables/f2nchiq200.dat \
  share/corvane/heavyquark/tables/hlg_ca.dat share/corvane/heavyquark/pdf/nf3nlo_0000.dat \
  share/doc/corvane/user-guide.md; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
for file in libcorvane_client.a pkgconfig/corvane-client.pc cmake/CorvaneClient/CorvaneClientConfig.cmake; do
  [ -f "$libdir/$file" ] || fail "not installed: $libdir/$file"
done

# The fits print the points and the chi2 of 1.5 times the data: (3 - 2)² / ((0.25·2)² + (0.5·3)²).
want_fit="points 1 chi2 0.400000"
want_fortran=""
if command -v gfortran > /dev/null; then
  want_fortran=$("$build_dir/client/client_fortran_chi2" "$fixture" 615) ||
    fail "the build's client_fortran_chi2 does not run (gfortran is installed)"
fi

# Every compile command of docs/client.md, as written but for the placeholders.
export PKG_CONFIG_PATH=$libdir/pkgconfig
commands=0
while IFS= read -r line; do
  cmdline=${line#    }
  cmdline=${cmdline//<corvane>/$source_dir}
  cmdline=${cmdline//<build>/$build_dir}
  cmdline=${cmdline//<prefix>\/lib/$libdir}
  cmdline=${cmdline//<prefix>/$prefix}
  compiler=${cmdline%% *}
  if ! command -v "$compiler" > /dev/null; then
    skipped+=("$compiler not installed: $line")
    continue
  fi
  if [[ $cmdline == *pkg-config* ]] && ! command -v pkg-config > /dev/null; then
    skipped+=("pkg-config not installed: $line")
    continue
  fi
  commands=$((commands + 1))
  dir=$work/command_$commands
  mkdir -p "$dir"
  cp "$source_dir/tests/install/consumer/fit.c" "$source_dir/tests/install/consumer/fit.cpp" "$dir/"
  cp "$source_dir/tests/client/fortran/chi2_from_fortran.f90" "$dir/fit.f90"
  if ! (cd "$dir" && bash -c "$cmdline" > build.log 2>&1); then
    cat "$dir/build.log"
    fail "docs/client.md command does not build: $line"
    continue
  fi
  got=$("$dir/a.out" "$fixture" 615 2>&1)
  want=$want_fit
  [ "$compiler" = gfortran ] && want=$want_fortran
  [ "$got" = "$want" ] || fail "docs/client.md command: $line"$'\n'"printed: $got"$'\n'"expected: $want"
done < <(grep -E '^    (cc|c\+\+|gfortran) ' "$source_dir/docs/client.md")
[ "$commands" -ge 3 ] || fail "only $commands compile commands of docs/client.md were run"

# find_package(CorvaneClient): a C fit (shared and static library) and a C++ fit.
if cmake -S "$source_dir/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1; then
  for program in fit_c fit_c_static fit_cpp; do
    got=$("$work/consumer/$program" "$fixture" 615 2>&1)
    [ "$got" = "$want_fit" ] || fail "find_package $program printed: $got"
  done
else
  cat "$work/consumer.log"
  fail "find_package(CorvaneClient) project does not build"
fi

# The installed program: its shipped data, found from its own place.
help=$("$prefix/bin/corvane" --help)
for item in share/corvane/tables share/corvane/heavyquark/tables share/corvane/heavyquark/pdf/nf3nlo_0000.dat \
  share/doc/corvane/user-guide.md; do
  grep -qF "$prefix/$item" <<< "$help" || fail "installed corvane --help does not name $prefix/$item"
done
for example in average charm; do
  for program in "$build_dir/corvane" "$prefix/bin/corvane"; do
    run=$work/run_$example$([ "$program" = "$build_dir/corvane" ] && echo _build)
    mkdir -p "$run/output"
    cp -r "$source_dir/examples/$example/." "$run/"
    rm -rf "$run/output/"* "$run/figures"
    (cd "$run" && "$program" steering.txt > corvane.log) || fail "$program on examples/$example: status $?"
  done
  cmp -s "$work/run_$example/corvane.log" "$work/run_${example}_build/corvane.log" ||
    fail "installed corvane prints another run of examples/$example"
  diff -r "$work/run_$example/output" "$work/run_${example}_build/output" > /dev/null ||
    fail "installed corvane writes other files for examples/$example"
done

for reason in "${skipped[@]}"; do echo "skipped: $reason"; done
if [ "$failed" -eq 0 ]; then echo "install: all checks passed ($commands documented commands built)"; fi
[ "$failed" -eq 0 ]
