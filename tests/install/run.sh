#!/bin/sh
# Installs a build into a temporary prefix, checks what was installed, then
# builds the README's example programs against it twice, with
# find_package(tarnel) and with pkg-config, and runs them: each must exit 0
# and, where the README shows its output in a ```text block after it,
# print exactly that.
#
# usage: run.sh BUILD_DIR WORK_DIR README CMAKE CC CXX FLAGS
set -eu
build=$1
work=$2
readme=$3
cmake=$4
cc=$5
cxx=$6
flags=$7
here=$(cd "$(dirname "$0")" && pwd)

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
printf '{"a":[1,2]}\n' | "$prefix/bin/tarnel" check --single || fail "installed program does not run"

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

# 1. CMake: find_package(tarnel) and the target tarnel::tarnel.
"$cmake" -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DPROGRAMS="$work/programs" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_BUILD_TYPE=Debug >"$work/cmake-configure.log" || fail "consumer configure failed (see $work)"
"$cmake" --build "$work/cmake-build" >"$work/cmake-build.log" 2>&1 || {
    cat "$work/cmake-build.log" >&2
    fail "consumer build with find_package failed"
}
for source in $programs; do
    name=$(basename "$source" | tr . _)
    check_run "$work/cmake-build/$name" "$source"
done

# 2. pkg-config.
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
echo "install test: $(echo "$programs" | wc -l) programs built and run both ways"
