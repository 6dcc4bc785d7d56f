#!/bin/bash
# Installs the Debian packages the build, the tests and the demo need, on a
# fresh Debian 12 machine. Does nothing when everything is there already.
# Run as root (or with sudo available).
set -euo pipefail

# One package a line; add new needs here.
packages=(
    cmake
    make
    g++-mingw-w64-x86-64-posix   # x86_64-w64-mingw32-g++-posix, the cross compiler
    binutils-mingw-w64-x86-64    # x86_64-w64-mingw32-windres and friends
    mingw-w64-tools
    wine                         # the `wine` command
    wine64                       # 64-bit Wine, runs the DLL, the tests and msiexec
    msitools                     # msibuild, msiinfo
    wixl                         # builds the demo and test packages
    xvfb                         # a display for message boxes under Wine
    xauth
    googletest                   # GoogleTest sources in /usr/src/googletest
    python3                      # package/generate.py: the WiX fragment, message template and action reference
    util-linux                   # flock, setsid
    procps                       # kill, ps
    coreutils
    gcc                          # host compiler for the test ODBC driver
    unixodbc                     # the ODBC driver manager Wine's odbc32 forwards to
    unixodbc-dev                 # sql.h and libodbcinst for the test ODBC driver
    libsqliteodbc                # SQLite3 ODBC driver for the tests
    odbc-postgresql              # PostgreSQL ODBC driver for the tests
    postgresql                   # a private PostgreSQL server the tests start on loopback
    # certificates
    openssl                      # the OpenSSL that the tests' and the demo's openssl.exe runs
    # XML configuration
    libxml2-utils                # xmllint: demo.sh lays XML files out to show their changed lines
    # lifecycle demo
    python3                      # demo/lifecycle-report.py: the per-step tables and the secrets scan
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null
