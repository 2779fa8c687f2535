#!/bin/sh
#
# runfuzz.sh CLANGXX SOURCE_DIR BUILD_DIR TARGET SECONDS
#
# Builds the libFuzzer target tests/fuzz/TARGET.cpp against the library's
# units with AddressSanitizer and UndefinedBehaviorSanitizer, then fuzzes it
# for SECONDS from a small seed corpus. Exits non-zero on a build failure, a
# crash or any sanitizer report.
#
# The library's units go into an archive, so the target links only the ones
# it needs. A unit that does not compile (work in progress elsewhere) is
# left out with a warning; the parser itself and the target must compile.

set -eu

if [ $# -ne 5 ]; then
    echo "usage: $0 CLANGXX SOURCE_DIR BUILD_DIR TARGET SECONDS" >&2
    exit 2
fi
CLANGXX=$1
SRC=$(cd "$2" && pwd)
mkdir -p "$3"
BUILD=$(cd "$3" && pwd)
TARGET=$4
SECONDS_TO_RUN=$5
OBJ="$BUILD/obj-$TARGET"
REQUIRED="kivParse $TARGET"
FLAGS="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
-I$SRC/generic -I$SRC/unix -DBUILD_kiv -DKIV_SANITIZE_MEMORY"

UNITS=""
for src in "$SRC"/generic/*.cpp "$SRC"/unix/*.cpp "$SRC/tests/fuzz/$TARGET.cpp"
do
    [ "$src" = "$SRC/unix/kivAppInit.cpp" ] && continue
    UNITS="$UNITS $src"
done

# One rule per unit, with the header dependencies the compiler records.
mkdir -p "$OBJ"
{
    printf 'all:'
    for src in $UNITS; do
	printf ' %s.o' "$(basename "$src" .cpp)"
    done
    printf '\n'
    for src in $UNITS; do
	name=$(basename "$src" .cpp)
	printf '%s.o: %s\n\t%s %s -DKIV_LIBRARY_DIR=\\"%s/library\\" -MMD -c %s -o %s.o 2>%s.log\n' \
	    "$name" "$src" "$CLANGXX" "$FLAGS" "$SRC" "$src" "$name" "$name"
    done
    printf -- '-include *.d\n'
} >"$OBJ/Makefile"
JOBS=$(nproc 2>/dev/null || echo 4)
make -s -k -j"$JOBS" -C "$OBJ" all >/dev/null 2>&1 || true

OBJECTS=""
for src in $UNITS; do
    name=$(basename "$src" .cpp)
    if [ -f "$OBJ/$name.o" ]; then
	[ "$name" = "$TARGET" ] || OBJECTS="$OBJECTS $OBJ/$name.o"
	continue
    fi
    for required in $REQUIRED; do
	if [ "$name" = "$required" ]; then
	    cat "$OBJ/$name.log" >&2
	    echo "runfuzz: $name.cpp does not compile" >&2
	    exit 1
	fi
    done
    echo "runfuzz: warning: leaving out $name.cpp, which does not compile" >&2
done

rm -f "$OBJ/libkivfuzz.a"
# shellcheck disable=SC2086
ar rcs "$OBJ/libkivfuzz.a" $OBJECTS
# shellcheck disable=SC2086
$CLANGXX $FLAGS "$OBJ/$TARGET.o" "$OBJ/libkivfuzz.a" -o "$BUILD/$TARGET" \
    -ltommath -lz -lpthread -ldl -lm

# A few seed scripts covering the constructs of the language.
CORPUS="$BUILD/corpus-$TARGET"
mkdir -p "$CORPUS"
printf 'set a 1; puts "x $a [set b {c d}]"\n' >"$CORPUS/seed1"
printf 'proc p {x} {\n    # comment \\\n  more\n    return $x(${y}z)\n}\n' \
    >"$CORPUS/seed2"
printf 'list {*}{a {b c} "d"} {*}$v \\x41\\u00e9\\101\\\n end' >"$CORPUS/seed3"
printf 'if 1 {\n # x {\n}\n[a [b "c]" {d]}] $::ns::v(i) ${}' >"$CORPUS/seed4"
printf '"a"b {a}b $a( ${a [[[ \\' >"$CORPUS/seed5"

# Recoverable undefined-behaviour reports must stop the run too.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export UBSAN_OPTIONS
exec "$BUILD/$TARGET" -max_total_time="$SECONDS_TO_RUN" -max_len=2048 \
    -timeout=25 -artifact_prefix="$BUILD/$TARGET-" "$CORPUS"
