#!/bin/bash
# Times each benchmark in Kiv beside the same program in Lua, Python and Perl,
# side by side in one run, and reports wall time and peak memory.
#
#   bench/run.sh [name ...]      (default: every bench/*.kiv)
set -e
cd "$(dirname "$0")/.."
tools/install-deps.sh >&2
if ! command -v lua5.4 >/dev/null; then
    SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get install -y -qq lua5.4 time >&2
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKIV_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for f in bench/*.kiv; do names+=("$(basename "$f" .kiv)"); done
fi

measure() {
    # Prints "seconds peakKiB" for one run, or "failed".
    local stats
    stats=$(mktemp)
    if /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1; then
        tail -1 "$stats"
    else
        echo "failed"
    fi
    rm -f "$stats"
}

printf '%-14s %16s %16s %16s %16s\n' benchmark kiv lua5.4 python3 perl
for n in "${names[@]}"; do
    row=()
    row+=("$(measure build/kivsh "bench/$n.kiv")")
    for pair in "lua5.4 lua" "python3 py" "perl pl"; do
        set -- $pair
        if [ -f "bench/$n.$2" ] && command -v "$1" >/dev/null; then
            row+=("$(measure "$1" "bench/$n.$2")")
        else
            row+=("-")
        fi
    done
    printf '%-14s %16s %16s %16s %16s\n' "$n" "${row[@]}"
done
echo "(each cell: wall seconds, peak resident KiB)"
