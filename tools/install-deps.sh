#!/bin/sh
# Installs every Debian package the build and the tests need. Idempotent:
# packages already present are left alone.
set -e
PACKAGES="build-essential cmake pkg-config googletest libgtest-dev \
    libtommath-dev zlib1g-dev unicode-data clang libclang-rt-dev"
missing=""
for p in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
        || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
