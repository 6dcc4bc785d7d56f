#!/bin/bash
# Runs a Windows program of the build under Wine, in the build tree's own
# prefix (never the user's), with one persistent wineserver and one Xvfb
# display for the whole test run. Creates what is missing on first use.
# ODBC: unixODBC (behind Wine's odbc32) reads its drivers and DSNs from
# BUILD_DIR/odbc (tests write them, see odbc_env.h), and a private PostgreSQL
# server runs on loopback for the run (postgres.sh).
#
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
#   wine-run.sh BUILD_DIR --prepare     creates what is missing, runs nothing
#   wine-run.sh BUILD_DIR --stop        ends the wineserver and Xvfb of the run
set -euo pipefail

build=$(cd "$1" && pwd); shift
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
state="$build/wine-state"
mkdir -p "$state"
export ODBCSYSINI="$build/odbc"
mkdir -p "$ODBCSYSINI"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

stop() {
    wineserver -k 2>/dev/null || true
    "$here/postgres.sh" "$state" stop || true
    if [ -f "$state/xvfb.pid" ]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/xvfb.display"
    fi
}

start_xvfb() {
    if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
        return
    fi
    local n=90
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    setsid Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$state/xvfb.log" 2>&1 </dev/null &
    echo $! >"$state/xvfb.pid"
    echo ":$n" >"$state/xvfb.display"
    for _ in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
    done
}

create_prefix() {
    rm -rf "$WINEPREFIX"
    wineboot --init >"$state/wineboot.log" 2>&1 </dev/null
    wineserver -w
    # Message boxes close at once when the window manager role stays with Wine.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.kdr-ready"
}

# The machine the installation-environment tests expect, set up once per
# prefix: drive N: reports a network drive and R: a CD-ROM drive (each a
# folder of the run's state; Wine reads drive types when its services start,
# so the server is restarted); the .NET Framework 4.8 and the C runtimes
# 2013 and 2008 are registered as installed (tests that need otherwise
# change them and put them back). Windows has an ODBC administrator in its
# system directory and Wine has none: the tests' stand-in plays it once
# built (it exits at once, recording nothing unless a test asks).
ensure_setup_env() {
    local odbcad32="$WINEPREFIX/drive_c/windows/system32/odbcad32.exe"
    local standin="$build/standins/setupstandin.exe"
    if [ ! -f "$odbcad32" ] && [ ! -f "$odbcad32.kdr-saved" ] && [ -f "$standin" ]; then
        cp "$standin" "$odbcad32"
    fi
    [ -f "$WINEPREFIX/.kdr-setup-env" ] && return
    mkdir -p "$state/drive-n" "$state/drive-r"
    ln -sfn "$state/drive-n" "$WINEPREFIX/dosdevices/n:"
    ln -sfn "$state/drive-r" "$WINEPREFIX/dosdevices/r:"
    local drives='HKLM\Software\Wine\Drives'
    local ndp='HKLM\Software\Microsoft\NET Framework Setup\NDP\v4\Full'
    local products='HKLM\Software\Classes\Installer\Products'
    local userdata='HKLM\Software\Microsoft\Windows\CurrentVersion\Installer\UserData\S-1-5-18\Products'
    {
        wine reg add "$drives" /v n: /d network /f
        wine reg add "$drives" /v r: /d cdrom /f
        wine reg add "$ndp" /v Install /t REG_DWORD /d 1 /f /reg:64
        wine reg add "$ndp" /v Release /t REG_DWORD /d 528040 /f /reg:64
        # Packed product codes of {13A4EE12-23EA-3371-91EE-EFB36DDFFF3E} (2013)
        # and {1F1C2DFC-2D24-3E06-BCB8-725134ADF989} (2008).
        local packed
        for packed in 21EE4A31AE32173319EEFE3BD6FDFFE3 CFD2C1F142D260E3CB8B271543DA9F98; do
            wine reg add "$products\\$packed" /v ProductName /d "C runtime" /f /reg:64
            wine reg add "$userdata\\$packed\\InstallProperties" /v WindowsInstaller /t REG_DWORD /d 1 /f /reg:64
        done
        wine reg add 'HKCU\Software\Wine\DllOverrides' /v odbcad32.exe /d native /f
    } >/dev/null 2>&1 </dev/null
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    touch "$WINEPREFIX/.kdr-setup-env"
}

ensure_env() {
    exec 9>"$state/lock"
    flock 9
    [ -f "$WINEPREFIX/.kdr-ready" ] || create_prefix
    ensure_setup_env
    start_xvfb
    "$here/postgres.sh" "$state" start 9>&- || true
    # Wine's desktop process takes the display it is started with.
    export DISPLAY="$(cat "$state/xvfb.display")"
    # A new persistent server: start Wine's own background processes now,
    # with their output going nowhere, so that none of them holds a test's
    # output pipe open.
    if wineserver -p >/dev/null 2>&1 </dev/null; then
        wine cmd /c exit >/dev/null 2>&1 </dev/null || true
    fi
    flock -u 9
    exec 9>&-
}

if [ "${1:-}" = "--stop" ]; then
    stop
    exit 0
fi

ensure_env
# Only the environment: the prefix, the display and the database server
# (scripts/test.sh does this before ctest, so that the first test program's
# discovery does not pay for a new prefix).
if [ "${1:-}" = "--prepare" ]; then
    exit 0
fi
export DISPLAY="$(cat "$state/xvfb.display")"
exec wine "$@"
