#!/bin/sh
# Installs what is needed, builds the release configuration and starts kivsh
# with the given arguments (a script file and its arguments, or none for the
# interactive shell).
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >&2
exec build/kivsh "$@"
