#!/bin/sh
# Installs a build into a temporary prefix, checks what was installed and
# that the installed program finds its library from there and from a copy
# of the prefix elsewhere, with no LD_LIBRARY_PATH. Then builds the README's
# example programs against it with find_package(tarnel) (with the build's
# compilers and with clang, whose default language is older than C++17),
# with pkg-config, and inside a parent project that takes tarnel in with
# add_subdirectory, and runs them: each must exit 0 and, where the README
# shows its output in a ```text block after it, print exactly that. No
# consumer sets a language standard.
#
# usage: run.sh BUILD_DIR WORK_DIR SOURCE_DIR CMAKE CC CXX FLAGS SANITIZED [CLANG CLANGXX]
set -eu
build=$1
work=$2
source_dir=$3
cmake=$4
cc=$5
cxx=$6
flags=$7
sanitized=$8
clang_c=${9:-}
clang_cxx=${10:-}
readme=$source_dir/README.md
here=$(cd "$(dirname "$0")" && pwd)
unset LD_LIBRARY_PATH

fail() {
    echo "install test: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/programs"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

pc=$(find "$prefix" -name tarnel.pc)
[ -n "$pc" ] || fail "no tarnel.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for file in include/tarnel.h include/tarnel.hpp bin/tarnel; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -f "$libdir/cmake/tarnel/tarnel-config.cmake" ] || fail "no CMake package"
[ -f "$libdir/cmake/tarnel/tarnel-config-version.cmake" ] || fail "no CMake version file"
[ -L "$libdir/libtarnel.so" ] || fail "no libtarnel.so link"
[ -L "$libdir/libtarnel.so.0" ] || fail "no soname link libtarnel.so.0"

# The program finds its library through a run path relative to itself, so
# the prefix may be anywhere, and moved.
check_program() {
    root=$1
    resolved=$(ldd "$root/bin/tarnel" | sed -n 's/^[[:space:]]*libtarnel\.so\.0 => \([^ ]*\).*/\1/p')
    [ -n "$resolved" ] && [ "$(cd "$(dirname "$resolved")" && pwd -P)" = "$(cd "$root/lib" && pwd -P)" ] ||
        fail "$root/bin/tarnel loads libtarnel.so.0 from '${resolved:-nowhere}', not from $root/lib"
    printf '{"a":[1,2]}\n' | "$root/bin/tarnel" check --single || fail "$root/bin/tarnel does not run"
}
if [ "$libdir" = "$prefix/lib" ]; then
    check_program "$prefix"
    cp -R "$prefix" "$work/moved"
    check_program "$work/moved"
    rm -rf "$work/moved"
else
    echo "install test: the library went to $libdir, so the run path is not checked"
fi

# The README's programs: fenced c or cpp blocks with a main function.
awk -v dir="$work/programs" '
/^```/ {
    if (state == "program") {
        if (body ~ /int main\(/) { printf "%s", body > file; close(file); last = file } else { last = "" }
        state = ""; next
    }
    if (state == "text") { close(expect); last = ""; state = ""; next }
    if (state == "other") { state = ""; next }
    if ($0 == "```c" || $0 == "```cpp") {
        count++; file = dir "/readme" count "." substr($0, 4); body = ""; state = "program"; next
    }
    if ($0 == "```text" && last != "") { expect = last ".expected"; printf "" > expect; state = "text"; next }
    last = ""; state = "other"; next
}
state == "program" { body = body $0 "\n"; next }
state == "text" { print > expect; next }
' "$readme"
programs=$(find "$work/programs" -name 'readme*.c' -o -name 'readme*.cpp' | sort)
[ -n "$programs" ] || fail "no example programs found in $readme"
echo "$programs" | grep -q '\.c$' || fail "no C example in $readme"
echo "$programs" | grep -q '\.cpp$' || fail "no C++ example in $readme"

# Runs a built program; its output must match the README's, if it shows one.
check_run() {
    binary=$1
    source=$2
    "$binary" </dev/null >"$binary.out" || fail "$binary exited with $?"
    if [ -f "$source.expected" ]; then
        cmp -s "$source.expected" "$binary.out" || {
            diff "$source.expected" "$binary.out" >&2 || true
            fail "$binary does not print what the README shows"
        }
    fi
}

# Configures and builds a CMake project in its own build directory.
build_project() {
    what=$1
    project=$2
    dir=$3
    shift 3
    "$cmake" -S "$project" -B "$dir" -DPROGRAMS="$work/programs" "$@" \
        >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log" >&2
        fail "$what: configure failed"
    }
    "$cmake" --build "$dir" -j 4 >"$dir.build.log" 2>&1 || {
        cat "$dir.build.log" >&2
        fail "$what: build failed"
    }
}

# 1. CMake: find_package(tarnel) and the target tarnel::tarnel.
build_project "find_package" "$here" "$work/cmake-build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
for source in $programs; do
    name=$(basename "$source" | tr . _)
    check_run "$work/cmake-build/$name" "$source"
done

# 2. The same with clang, unless the build used it already. A sanitized
# library needs the runtime of the compiler that built it, so there the
# programs are only built.
if [ -n "$clang_cxx" ] && [ "$clang_cxx" != "$cxx" ]; then
    build_project "find_package with clang" "$here" "$work/clang-build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_COMPILER="$clang_cxx" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
    if [ "$sanitized" != ON ]; then
        for source in $programs; do
            name=$(basename "$source" | tr . _)
            check_run "$work/clang-build/$name" "$source"
        done
    fi
elif [ -z "$clang_cxx" ]; then
    echo "install test: no clang++, so no consumer is built with a compiler whose default is older than C++17"
fi

# 3. add_subdirectory(tarnel) in a parent project, where GoogleTest cannot
# be found and no build type is set: tarnel must configure and leave the
# parent's settings alone.
build_project "add_subdirectory" "$here/parent" "$work/parent-build" -DTARNEL_SOURCE="$source_dir" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags"
for source in $programs; do
    name=$(basename "$source" | tr . _)
    check_run "$work/parent-build/$name" "$source"
done

# 4. pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion tarnel)" = "$(sed -n 's/^Version: //p' "$pc")" ] || fail "pkg-config cannot read tarnel.pc"
cflags=$(pkg-config --cflags tarnel)
libs=$(pkg-config --libs tarnel)
rpath=$(pkg-config --variable=libdir tarnel)
mkdir -p "$work/pkg-config-build"
for source in $programs; do
    binary="$work/pkg-config-build/$(basename "$source" | tr . _)"
    case $source in
    *.c) compiler=$cc standard=-std=c11 ;;
    *) compiler=$cxx standard=-std=c++17 ;;
    esac
    # shellcheck disable=SC2086 # flags are lists of words
    "$compiler" $standard $flags $cflags "$source" $libs -Wl,-rpath,"$rpath" -o "$binary" ||
        fail "build of $source with pkg-config failed"
    check_run "$binary" "$source"
done
echo "install test: $(echo "$programs" | wc -l) programs built and run each way"
