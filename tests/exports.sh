#!/bin/sh
# The shared library exports the public Kiv_ interface and the stub tables,
# nothing else.
lib=$1
extra=$(nm -D --defined-only "$lib" | awk '{print $3}' \
    | grep -v -E '^(Kiv_[A-Za-z0-9_]+|kiv[A-Za-z]*Stubs)$' | grep -v '^$')
if [ -n "$extra" ]; then
    echo "unexpected exported symbols:"
    echo "$extra" | head -20
    exit 1
fi
nm -D --defined-only "$lib" | grep -q ' Kiv_CreateInterp$' || { echo "Kiv_CreateInterp missing"; exit 1; }
