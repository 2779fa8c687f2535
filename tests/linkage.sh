#!/bin/sh
# The shared library keeps the dynamic loader's work at start-up small: the
# C++ runtime and the bignum library are linked in rather than loaded as
# objects of their own, and calls to the library's own exported functions are
# bound at link time, so no procedure linkage slot names one of them.
lib=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' >"$work/needed"
for dep in libstdc++ libgcc_s libtommath; do
    if grep -q "^$dep\." "$work/needed"; then
        echo "$lib loads $dep at start-up:"
        cat "$work/needed"
        exit 1
    fi
done

nm -D --defined-only "$lib" | awk '{print $3}' | sort -u >"$work/defined"
readelf -rW "$lib" | awk '/JUMP_SLOT/ {print $5}' | sed 's/@.*//' \
    | sort -u >"$work/slots"
comm -12 "$work/defined" "$work/slots" >"$work/self"
if [ -s "$work/self" ]; then
    echo "calls to the library's own functions go through the linkage table:"
    head -20 "$work/self"
    exit 1
fi
grep -q '^Kiv_CreateInterp$' "$work/defined" \
    || { echo "Kiv_CreateInterp missing"; exit 1; }
