#!/bin/bash
# Runs one shell-level case. A case file is a bash fragment that calls `kiv`
# (runs kivsh with its arguments; standard input from $STDIN; `ptykiv` does
# the same on a pseudo-terminal) and the
# expect_* checks on what it printed and how it ended.
KIVSH=$1
CASE=$2
PTYRUN=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

fail() { echo "FAIL ($CASE): $*"; exit 1; }
kiv() { printf '%s' "${STDIN-}" | "$KIVSH" "$@" >out 2>err; STATUS=$?; }
# ptykiv ARGS... : the same on a pseudo-terminal, as an interactive user.
ptykiv() { printf '%s' "${STDIN-}" | "$PTYRUN" out err "$KIVSH" "$@"; STATUS=$?; }
expect_out() {
    printf '%s' "$1" >want
    cmp -s want out || fail "stdout: expected [$1] got [$(cat out)] (stderr [$(cat err)])"
}
expect_err() {
    printf '%s' "$1" >want
    cmp -s want err || fail "stderr: expected [$1] got [$(cat err)]"
}
expect_status() {
    [ "$STATUS" = "$1" ] || fail "status: expected $1 got $STATUS (stderr [$(cat err)])"
}

# shellcheck source=/dev/null
. "$CASE"
echo "PASS $CASE"
