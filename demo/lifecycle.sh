#!/bin/bash
# The product's whole life under msiexec, in a fresh Wine prefix: install
# release 1.0.0, major upgrade to 2.0.0, repair, an upgrade to 3.0.0 that fails
# late and is rolled back, removal. After each step: the custom actions that
# ran (sequence, time, result, the install-log lines each wrote), what changed
# on disk and in the registry, and the secrets check. Ends with a verdict.
#
#   demo/lifecycle.sh BUILD_DIR WORK_DIR
#
# BUILD_DIR holds the built DLL, the stand-ins and the test ODBC driver
# (targets e2e_package kdrFailLate lingerer kdrtestodbc setupstandin msdesetup
# msdesqlcmd testservice kdrtestsetup); WORK_DIR is made afresh. scripts/demo.sh
# builds and runs it; the end-to-end test e2e.Lifecycle runs it on the test
# build.
#
# Secrets: every step gives unique canary passwords for the database, the
# proxy, the management server and the certificate export as hidden
# properties on msiexec's command line. After each step none may appear in
# the library's install log, in any file below the prefix's drive_c or the
# work folder, or in the registry (exported whole), as text, UTF-16 text or
# registry hex; where the product stores one (the tool directory, until the
# clean-up) it is encrypted, which the search does not match. Left out:
# msiexec's verbose logs, because Wine's msiexec writes every property's
# value to its log whatever MsiHiddenProperties says (Windows writes hidden
# ones as "**********"), and the demo's scripts that hand the canaries to
# msiexec.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR WORK_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
demo=$(realpath -m "$2")
cd "$root"
report() { python3 "$root/demo/lifecycle-report.py" "$@"; }
section() { printf '\n=== %s\n' "$*"; }

rm -rf "$demo"
# The packages in a folder of their own: the SQL Express media are looked for
# in "redist" beside a package's folder.
packages=$demo/packages
mkdir -p "$demo" "$packages"

# --- The packages -------------------------------------------------------------
# 1.0.0 as demo/build-package.sh builds it; 2.0.0 and 3.0.0 made from it. Both
# later releases carry a newer web-server version, so that the upgrade
# updates the web server's configuration (and the failed one has it rolled
# back). Both remove the earlier release after InstallFinalize (sequence
# 6700). Before it (1501, after InstallInitialize) the earlier release's
# removal runs in the middle of the new install: its clean-up
# (OVCleanupInstall) deletes the tool directory the new install extracted,
# and the new install fails; under Wine that removal is not undone, so
# neither release is left (make-release.sh --remove-existing 1501 shows it).
section "Packages"
bash demo/build-package.sh "$build/kdrInstUtil.dll" "$packages/kdrdemo-1.0.0.msi"
bash demo/make-release.sh "$packages/kdrdemo-1.0.0.msi" 2.0.0 "$packages/kdrdemo-2.0.0.msi" \
    --set JettyVersion=9.4.50.v20221201
bash demo/make-release.sh "$packages/kdrdemo-1.0.0.msi" 3.0.0 "$packages/kdrdemo-3.0.0.msi" \
    --set JettyVersion=9.4.51.v20230217 --fail-late "$build/standins/kdrFailLate.dll"
for version in 1.0.0 2.0.0 3.0.0; do
    msi=$packages/kdrdemo-$version.msi
    printf '%s: ProductCode %s, RemoveExistingProducts %s%s\n' "$(basename "$msi")" \
        "$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r')" \
        "$(msiinfo export "$msi" InstallExecuteSequence | awk -F'\t' '$1 == "RemoveExistingProducts" { print $3 }' |
            tr -d '\r' | grep . || echo none)" \
        "$(msiinfo export "$msi" CustomAction | grep -q '^KdrFailLate' && echo ', KdrFailLate (returns 1603) last in the script' || true)"
done

# The secrets each package must keep out of the installer's log: the secret
# properties and every deferred action (and its setter) whose data names one.
package_secrets_ok=1
check_package_secrets() {  # package
    local msi=$1 hidden actions
    hidden=";$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "MsiHiddenProperties" { print $2 }' | tr -d '\r');"
    actions=$(msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F'\t' 'NR > 3')
    local secret missing=""
    for secret in DB_PASSWORD PROXY_PASSWORD CS_SERVER_ADMIN_PASSWORD SSL_PFX_PASSWORD; do
        [[ $hidden == *";$secret;"* ]] || missing="$missing $secret(not in MsiHiddenProperties)"
        # Type-51 setters whose text names the secret, and the actions they feed.
        while IFS=$'\t' read -r action type source target; do
            [[ $target == *"[$secret]"* ]] || continue
            (((type & 0x2000) != 0)) || missing="$missing $action(no HideTarget)"
            [[ $hidden == *";$source;"* ]] || missing="$missing $source(not in MsiHiddenProperties)"
            local receiver
            receiver=$(awk -F'\t' -v name="$source" '$1 == name { print $2 }' <<<"$actions")
            [ -n "$receiver" ] && (((receiver & 0x2000) == 0)) && missing="$missing $source(no HideTarget)"
        done <<<"$actions"
    done
    if [ -n "$missing" ]; then
        echo "$(basename "$msi"): secrets not hidden:$missing"
        package_secrets_ok=0
    else
        echo "$(basename "$msi"): every secret property and every action carrying one is hidden"
    fi
}
for version in 1.0.0 2.0.0 3.0.0; do check_package_secrets "$packages/kdrdemo-$version.msi"; done

# --- The database server ------------------------------------------------------
# The DSN "FleetDemo": unixODBC (which Wine's odbc32 forwards to) answers for
# it with the test ODBC driver playing an empty SQL Server database; it
# records what it was sent.
odbc=$demo/odbc
mkdir -p "$odbc"
export ODBCSYSINI=$odbc
printf '[KdrTestDriver]\nDriver = %s\n' "$build/tests/db/driver/libkdrtestodbc.so" >"$odbc/odbcinst.ini"
printf '[ODBC Data Sources]\nFleetDemo = KdrTestDriver\n\n[FleetDemo]\nDriver = KdrTestDriver\nScript = %s\n' \
    "$odbc/FleetDemo.script" >"$odbc/odbc.ini"
cat >"$odbc/FleetDemo.script" <<'SCRIPT'
dbms Microsoft SQL Server
dbms_version 10.50.1600
driver_name sqlncli11.dll
database fleet
on SELECT DB_NAME()
row fleet
on select DB_NAME();
row fleet
on SELECT databasepropertyex('master','Collation')
row SQL_Latin1_General_CP1_CI_AS
on SELECT databasepropertyex((SELECT db_name()),'Collation')
row SQL_Latin1_General_CP1_CI_AS
on select databasepropertyex((select db_name()),'Recovery')
row SIMPLE
on *
SCRIPT

# --- A fresh Wine prefix ------------------------------------------------------
section "Fresh Wine prefix"
export WINEPREFIX=$demo/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >"$demo/wineboot.log" 2>&1 </dev/null
wineserver -w
# One server for the whole run; ended on the way out.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "prefix: $WINEPREFIX"

winpath() { winepath -w "$1" 2>/dev/null; }
temp_win=$(wine cmd /c 'echo %TEMP%' </dev/null 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp_win" 2>/dev/null)
install_log=$temp_unix/ovinst.log
product_key='HKLM\SOFTWARE\Olvane, Inc.\Olvane Fleetward'
product_unix=$WINEPREFIX/drive_c/Program\ Files/Olvane\ Fleetward
product_win='C:\Program Files\Olvane Fleetward'
ssl_unix=$product_unix/Data/SSL
echo "install log of the custom actions: $temp_win\\ovinst.log"
regq() { wine reg query "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# --- The machine before the first install -------------------------------------
# A reboot recorded by another component, a product program still running, a
# tool directory left in the temp folder, the product's weak default
# certificate (SHA-1) of an earlier product, an older web server version and
# the product's XML files of an earlier install.
section "Before the install"
wine reg add "$product_key" /v NEED_REBOOT /t REG_DWORD /d 1 /f /reg:32 </dev/null >/dev/null 2>&1
mkdir -p "$product_unix" "$temp_unix/ofw" "$ssl_unix"
cp "$build/standins/lingerer.exe" "$product_unix/lingerer.exe"
echo "leftover" >"$temp_unix/ofw/configvalues.txt"
wine "$product_win\\lingerer.exe" </dev/null >/dev/null 2>&1 &
lingerer=$!
sleep 1
openssl req -x509 -sha1 -newkey rsa:2048 -nodes -days 365 -set_serial 7 \
    -subj "/O=Olvane, Inc./OU=Olvane, Inc./CN=Olvane default certificate" \
    -keyout "$ssl_unix/rui.key" -out "$ssl_unix/rui.crt" >/dev/null 2>&1 </dev/null
wine reg add "$product_key" /v JettyVersion /t REG_SZ /d 9.4.43.v20210629 /f /reg:32 </dev/null >/dev/null 2>&1
cp demo/xml/kdr-varrow.xml demo/xml/downloadConfig.xml demo/xml/extension.xml "$product_unix/"
echo "NEED_REBOOT = 1, JettyVersion = 9.4.43.v20210629 (HKLM, 32-bit view, $product_key)"
echo "running: $product_win\\lingerer.exe (listed in OFW_TERMINATE_PROCESSES)"
echo "present: $temp_win\\ofw\\configvalues.txt; $product_win\\Data\\SSL\\rui.crt, rui.key (SHA-1);"
echo "         $product_win\\kdr-varrow.xml, downloadConfig.xml, extension.xml"

# SQL Express, server type "Bundled": the instance's setup program, sqlcmd,
# the instance's service and the native client's ODBC setup library, played
# by stand-ins that record what they were given. The instance is missing, so
# the first install installs it.
section "SQL Express stand-ins"
msde_media=$demo/redist/SQLEXPR
mkdir -p "$msde_media"
cp "$build/standins/msdesetup.exe" "$msde_media/SQLEXPR_x64_ENU.exe"
sql_unix=$WINEPREFIX/drive_c/SqlServer
mkdir -p "$sql_unix/110/Tools/Binn" "$sql_unix/MSSQL11.OFWDEMO/MSSQL/Binn"
cp "$build/standins/msdesqlcmd.exe" "$sql_unix/110/Tools/Binn/sqlcmd.exe"
cp "$build/standins/testservice.exe" "$sql_unix/MSSQL11.OFWDEMO/MSSQL/Binn/testservice.exe"
msde_reg() { wine reg add "HKLM\\SOFTWARE\\$1" /v "$2" /d "$3" /f /reg:64 </dev/null >/dev/null 2>&1; }
msde_reg 'Microsoft\Microsoft SQL Server\110\Tools\ClientSetup' SQLPath 'C:\SqlServer\110\Tools'
msde_reg 'Microsoft\Microsoft SQL Server\Instance Names\SQL' OFWDEMO MSSQL11.OFWDEMO
msde_reg 'Microsoft\Microsoft SQL Server\MSSQL11.OFWDEMO\Setup' SQLPath 'C:\SqlServer\MSSQL11.OFWDEMO\MSSQL'
wine sc create 'MSSQL$OFWDEMO' binPath= 'C:\SqlServer\MSSQL11.OFWDEMO\MSSQL\Binn\testservice.exe --name=MSSQL$OFWDEMO' \
    </dev/null >/dev/null 2>&1
odbc_setup=$(winpath "$build/fixtures/db/kdrtestsetup.dll")
odbc_record=$demo/odbcinst.record
for value in Setup Driver; do msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' $value "$odbc_setup"; done
msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' KdrDsnDriver 'C:\windows\system32\sqlncli11.dll'
msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' KdrRecord "$(winpath "$odbc_record")"
echo "setup program $(winpath "$msde_media")\\SQLEXPR_x64_ENU.exe, sqlcmd C:\\SqlServer\\110\\Tools\\Binn\\sqlcmd.exe,"
echo "instance OFWDEMO, service MSSQL\$OFWDEMO (stopped), ODBC driver SQL Server Native Client 11.0"

# Installation environment: .NET Framework 4.8; the setup program's folder
# with the C runtime redistributables (SETUPEXEDIR) and the ODBC
# administrator, played by a stand-in that records how it was started.
section "Installation environment"
ndp='HKLM\Software\Microsoft\NET Framework Setup\NDP\v4\Full'
wine reg add "$ndp" /v Install /t REG_DWORD /d 1 /f /reg:64 </dev/null >/dev/null 2>&1
wine reg add "$ndp" /v Release /t REG_DWORD /d 528040 /f /reg:64 </dev/null >/dev/null 2>&1
setup_dir=$demo/setup
mkdir -p "$setup_dir/redist/vcredist/2013" "$setup_dir/redist/vcredist/2008"
cp "$build/standins/setupstandin.exe" "$setup_dir/redist/vcredist/2013/vcredist_x64.exe"
cp "$build/standins/setupstandin.exe" "$setup_dir/redist/vcredist/2008/vcredist_x86.exe"
cp "$build/standins/setupstandin.exe" "$WINEPREFIX/drive_c/windows/system32/odbcad32.exe"
wine reg add 'HKCU\Software\Wine\DllOverrides' /v odbcad32.exe /d native /f </dev/null >/dev/null 2>&1
KDR_SETUP_RECORD=$(winpath "$demo/setup-runs.txt")
export KDR_SETUP_RECORD
setup_dir_win=$(winpath "$setup_dir")
echo ".NET Framework 4.8; SETUPEXEDIR $setup_dir_win (C runtime setups); odbcad32.exe stand-in"

# The product's ports: the defaults when free, otherwise free ones.
free_port() {  # default first last [taken...]
    python3 - "$@" <<'PY'
import socket, sys
default, first, last = (int(a) for a in sys.argv[1:4])
taken = {int(a) for a in sys.argv[4:]}
def bound(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return 0
        return s.getsockname()[1]
candidates = [default] + list(range(first, last + 1)) if first else [default] + [0] * 8
for port in candidates:
    found = bound(port)
    if found and found not in taken:
        print(found)
        break
else:
    print(default)
PY
}
soap_port=$(free_port 9091 0 0)
web_port=$(free_port 9090 9000 9100 "$soap_port")
ssl_port=$(free_port 9443 0 0 "$soap_port" "$web_port")
echo "ports: SOAP_PORT=$soap_port WEB_PORT=$web_port SSL_PORT=$ssl_port"

# The canaries: unique per run.
canaries=$demo/canaries.txt
canary() { printf 'Kdr%s%s' "$1" "$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"; }
{
    echo "DB_PASSWORD=$(canary Db)"
    echo "PROXY_PASSWORD=$(canary Proxy)"
    echo "CS_SERVER_ADMIN_PASSWORD=$(canary Cs)"
    echo "SSL_PFX_PASSWORD=$(canary Pfx)"
} >"$canaries"
secret_properties=$(tr '\n' ' ' <"$canaries")
echo "canary passwords: $(cut -d= -f1 "$canaries" | paste -sd' ') (values in $canaries)"

# --- Running a step -----------------------------------------------------------
# msiexec from a batch file, so that the full exit code is seen and no quoting
# passes through Wine's command-line translation; start /wait waits for the
# GUI-subsystem msiexec.
run_msiexec() {  # step, verbose log, msiexec arguments
    local step=$1 verbose=$2 arguments=$3 batch=$demo/msiexec-$1.cmd output
    printf '@echo off\r\nstart "" /wait msiexec %s /qn /norestart /l*v "%s"\r\necho exit=%%ERRORLEVEL%%\r\n' \
        "$arguments" "$(winpath "$verbose")" >"$batch"
    output=$(wine cmd /c "$(winpath "$batch")" </dev/null 2>/dev/null || true)
    exit_code=$(tr -d '\r' <<<"$output" | sed -n 's/^exit=//p' | tail -1)
}

# The exports of the library, and the sequence numbers of the releases.
grep -v '^[[:space:]]*\(#\|$\)' demo/actions.list | cut -d'|' -f1 | tr -d ' \t' >"$demo/exports.txt"
ran=$demo/exports-ran.txt
: >"$ran"
declare -A step_kind

# What a package author looks at, as sorted lines: the product directory and
# the tool directory (file, size, checksum), the configuration values, the
# web server's SSL configuration (laid out by xmllint), the SSL files, the
# product's registry key, the installed releases, the services and DSNs.
snapshot() {  # output file
    {
        local dir label
        for label in product tool; do
            if [ $label = product ]; then dir=$product_unix; else dir=$temp_unix/ofw; fi
            [ -d "$dir" ] || { echo "$label dir: (none)"; continue; }
            (cd "$dir" && find . -type f ! -name '*.log' -printf '%P\t%s\n' | sort |
                while IFS=$'\t' read -r file size; do
                    printf '%s file %s (%s bytes, md5 %s)\n' "$label" "$file" "$size" "$(md5sum <"$file" | cut -c1-8)"
                done)
        done
        [ -f "$product_unix/configvalues.txt" ] && tr -d '\r' <"$product_unix/configvalues.txt" |
            sed 's/^/configvalues.txt: /'
        [ -f "$product_unix/jetty-ofw-ssl.xml" ] && xmllint --format "$product_unix/jetty-ofw-ssl.xml" 2>/dev/null |
            grep -v '^ *<!--' | sed 's/^ */jetty-ofw-ssl.xml: /'
        [ -f "$ssl_unix/rui.crt" ] &&
            openssl x509 -in "$ssl_unix/rui.crt" -noout -subject -serial 2>/dev/null | sed 's/^/rui.crt /'
        regq "$product_key" /s /reg:32 | grep 'REG_' | sed 's/^ */registry product key: /'
        regq 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 |
            awk '/^HKEY/ { key = $0 } /DisplayName|DisplayVersion/ { print key " " $1 " " $3 }' |
            grep -A1 -B1 'Olvane' | grep -v '^--' | sed 's/.*Uninstall\\/installed product: /'
        regq 'HKLM\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources' /reg:64 | grep REG_ | sed 's/^ */DSN (64-bit): /'
        regq 'HKLM\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources' /reg:32 | grep REG_ | sed 's/^ */DSN (32-bit): /'
        echo "service MSSQL\$OFWDEMO: $(wine sc query 'MSSQL$OFWDEMO' </dev/null 2>/dev/null | tr -d '\r' |
            sed -n 's/.*STATE *: *[0-9]* *//p' | head -1)"
    } >"$1" 2>/dev/null || true
}

# The secrets check after a step: the install log, every file of the prefix's
# drive_c and of the work folder, and the whole registry (exported).
scan_secrets() {  # label; prints the findings, fails when there is one
    local export_dir=$demo/registry-$1 hive status=0
    mkdir -p "$export_dir"
    for hive in HKLM HKCU HKU HKCR; do
        wine reg export "$hive" "$export_dir/$hive.utf16" /y </dev/null >/dev/null 2>&1 || true
        iconv -f UTF-16 -t UTF-8 "$export_dir/$hive.utf16" >"$export_dir/$hive.reg" 2>/dev/null || true
        rm -f "$export_dir/$hive.utf16"
    done
    local excluded=(--exclude "$canaries")
    for file in "$demo"/msiexec-*.log "$demo"/msiexec-*.cmd; do excluded+=(--exclude "$file"); done
    report secrets "$canaries" "$WINEPREFIX/drive_c" "$demo" "${excluded[@]}" || status=1
    rm -rf "$export_dir"
    return $status
}
secrets_ok=1
check_secrets() {  # step
    local findings
    if findings=$(scan_secrets "$1"); then
        echo "secrets: no canary in ovinst.log, the files of drive_c and $demo, or the registry"
    else
        echo "secrets: CANARY FOUND"
        echo "$findings"
        secrets_ok=0
    fi
}
# The check finds what it looks for: a canary put into a file (as UTF-16) and
# into a registry value is found in both.
probe=$(sed -n 's/^PROXY_PASSWORD=//p' "$canaries")
printf '%s' "$probe" | iconv -t UTF-16LE >"$WINEPREFIX/drive_c/kdr-canary-probe.txt"
wine reg add 'HKCU\Software\KdrCanaryProbe' /v Probe /d "$probe" /f </dev/null >/dev/null 2>&1
probe_found=$(scan_secrets probe || true)
rm -f "$WINEPREFIX/drive_c/kdr-canary-probe.txt"
wine reg delete 'HKCU\Software\KdrCanaryProbe' /f </dev/null >/dev/null 2>&1 || true
if grep -q 'UTF-16 text) in .*kdr-canary-probe.txt' <<<"$probe_found" && grep -q 'HKCU.reg' <<<"$probe_found"; then
    echo "secrets check: finds a canary put into a file and into the registry"
else
    echo "secrets check: does NOT find the canary put into a file and into the registry:"
    echo "$probe_found"
    secrets_ok=0
fi

declare -A step_result
steps=()
step() {  # name, kind, expected exit codes ("0 3010"), msiexec arguments, package
    local name=$1 expected=$3 arguments=$4 verbose=$demo/msiexec-$1.log offset=0
    step_kind[$name]=$2
    steps+=("$name")
    shift
    [ -f "$install_log" ] && offset=$(stat -c %s "$install_log")
    snapshot "$demo/before-$name.txt"
    section "Step: $name  (msiexec $arguments ...)"
    run_msiexec "$name" "$verbose" "$arguments OFW_TERMINATE_PROCESSES=lingerer.exe KDR_DB_SERVER_TYPE=Bundled SOAP_PORT=$soap_port WEB_PORT=$web_port SSL_PORT=$ssl_port SETUPEXEDIR=\"$setup_dir_win\" $secret_properties"
    local verdict=ok
    [[ " $expected " == *" ${exit_code:-x} "* ]] || verdict="UNEXPECTED (expected $expected)"
    echo "msiexec exit code ${exit_code:-unknown}: $verdict; verbose log $verbose"
    tail -c +"$((offset + 1))" "$install_log" 2>/dev/null | tr -d '\r' >"$demo/ovinst-$name.txt" || true
    local package=$4
    msiinfo export "$package" InstallExecuteSequence >"$demo/sequence-$name.tsv"
    msiinfo export "$package" CustomAction >"$demo/actions-$name.tsv"
    report actions "$verbose" "$demo/ovinst-$name.txt" "$demo/sequence-$name.tsv" "$demo/actions-$name.tsv" \
        "$demo/exports.txt" "$demo/ran-$name.txt"
    cut -f1 "$demo/ran-$name.txt" >>"$ran"
    snapshot "$demo/after-$name.txt"
    echo "changed on disk and in the registry (- before, + after):"
    # The lines of the SSL configuration only where the file is there before
    # and after (a file installed or removed shows as such).
    local xml_both=1
    grep -q '^jetty-ofw-ssl.xml: ' "$demo/before-$name.txt" && grep -q '^jetty-ofw-ssl.xml: ' "$demo/after-$name.txt" ||
        xml_both=0
    diff <([ $xml_both = 1 ] && cat "$demo/before-$name.txt" || grep -v '^jetty-ofw-ssl.xml: ' "$demo/before-$name.txt") \
        <([ $xml_both = 1 ] && cat "$demo/after-$name.txt" || grep -v '^jetty-ofw-ssl.xml: ' "$demo/after-$name.txt") \
        >"$demo/changes-$name.txt" || true
    if grep -q '^[<>]' "$demo/changes-$name.txt"; then
        grep '^[<>]' "$demo/changes-$name.txt" | sed 's/^</  -/; s/^>/  +/'
    else
        echo "  (nothing)"
    fi
    check_secrets "$name"
    step_result[$name]=$verdict
}

product_code() { msiinfo export "$1" Property | awk -F'\t' '$1 == "ProductCode" { print $2 }' | tr -d '\r'; }
installed() { regq "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /reg:64 | grep -q DisplayVersion; }
v1_code=$(product_code "$packages/kdrdemo-1.0.0.msi")
v2_code=$(product_code "$packages/kdrdemo-2.0.0.msi")
v3_code=$(product_code "$packages/kdrdemo-3.0.0.msi")
expect() {  # description, command...
    local description=$1
    shift
    if "$@"; then echo "  ok: $description"; else echo "  NOT AS EXPECTED: $description"; checks_ok=0; fi
}
checks_ok=1
not_installed() { ! installed "$1"; }

# --- 1. Install 1.0.0 ----------------------------------------------------------
step install-1.0.0 install "0 3010" "/i \"$(winpath "$packages/kdrdemo-1.0.0.msi")\"" "$packages/kdrdemo-1.0.0.msi"
kill "$lingerer" 2>/dev/null || true
expect "1.0.0 registered" installed "$v1_code"
expect "the weak certificate replaced (backup SSL.old*)" bash -c 'ls -d "$0"/SSL.old* >/dev/null 2>&1' "$product_unix"
ssl_keys() { md5sum "$ssl_unix/rui.crt" "$ssl_unix/rui.key" "$ssl_unix/rui.pfx" 2>/dev/null | cut -c1-32 | paste -sd' '; }
keys_v1=$(ssl_keys)
# The instance's setup (a stand-in that only records) would have registered
# the instance it installed: the upgrade then finds it and patches it.
wine reg add 'HKLM\SOFTWARE\Microsoft\Microsoft SQL Server' /v InstalledInstances /t REG_MULTI_SZ /d OFWDEMO /f \
    /reg:64 </dev/null >/dev/null 2>&1
echo "(the SQL Express setup's part, played here: InstalledInstances = OFWDEMO)"

# --- 2. Major upgrade to 2.0.0 ---------------------------------------------------
# RemoveExistingProducts after InstallFinalize: 2.0.0 is installed in full,
# then 1.0.0 removed. Wine runs that removal as a separate "msiexec /qn /i
# {1.0.0} REMOVE=ALL", whose actions are not in this verbose log (their
# install-log blocks are listed apart) and where UPGRADINGPRODUCTCODE is empty
# (Windows sets it, so that a package can keep the removal from undoing what
# the upgrade set up).
step upgrade-2.0.0 install "0 3010" "/i \"$(winpath "$packages/kdrdemo-2.0.0.msi")\"" "$packages/kdrdemo-2.0.0.msi"
expect "2.0.0 registered" installed "$v2_code"
expect "1.0.0 removed" not_installed "$v1_code"
expect "SSL keys kept through the upgrade (backed up, restored where missing)" test "$(ssl_keys)" = "$keys_v1"
expect "web server configuration updated for the newer version (OVUpdateJettyConfigFiles)" \
    grep -q "jetty config needs to be updated" "$demo/ovinst-upgrade-2.0.0.txt"
expect "database schema upgraded through the tool (OVUpgradeOFWDbTables ran)" grep -qx OVUpgradeOFWDbTables "$ran"

# --- 3. Repair 2.0.0 ------------------------------------------------------------
# Wine's msiexec has no /f: the closest is a reinstall of all features by
# ProductCode (the same REINSTALL=ALL session that /fvomus starts on Windows).
step repair-2.0.0 repair "0 3010" "/i $v2_code REINSTALL=ALL REINSTALLMODE=vomus" "$packages/kdrdemo-2.0.0.msi"
expect "2.0.0 still registered" installed "$v2_code"
expect "SSL keys kept" test "$(ssl_keys)" = "$keys_v1"

# --- 4. Upgrade to 3.0.0 that fails late -------------------------------------------
# KdrFailLate, the last action of 3.0.0's install script, returns 1603: the
# installer runs the rollback script (OVRollbackJettyUpdateConfig puts the
# web server's files back) and 2.0.0 stays, as RemoveExistingProducts comes
# after InstallFinalize. Wine's rollback then also undoes the standard
# actions as a removal of 3.0.0's components, which 2.0.0 shares: it deletes
# their files and registry values although 2.0.0 still owns them (Windows
# keeps them). The closest that runs here: repair 2.0.0 afterwards.
v2_state=$demo/after-repair-2.0.0.txt
step failed-upgrade-3.0.0 install-failed 1603 "/i \"$(winpath "$packages/kdrdemo-3.0.0.msi")\"" "$packages/kdrdemo-3.0.0.msi"
expect "3.0.0 not registered" not_installed "$v3_code"
expect "2.0.0 still registered" installed "$v2_code"
expect "SSL keys kept" test "$(ssl_keys)" = "$keys_v1"
expect "the web server's files put back by the rollback action (OVRollbackJettyUpdateConfig ran)" \
    grep -qx OVRollbackJettyUpdateConfig "$ran"
product_files() { sed -n 's/^product file \([^ ]*\) .*/\1/p' "$1" | grep -v '^JETTYCONFIG.old\|\.xml\.[0-9a-f]*$\|^SSL.old' | sort; }
files_lost=$(comm -23 <(product_files "$v2_state") <(product_files "$demo/after-failed-upgrade-3.0.0.txt") | paste -sd' ')
echo "  2.0.0's files that Wine's rollback deleted (Windows keeps them): ${files_lost:-none}"

step repair-after-rollback repair "0 3010" "/i $v2_code REINSTALL=ALL REINSTALLMODE=vomus" "$packages/kdrdemo-2.0.0.msi"
expect "2.0.0's files all there again" test -z "$(comm -23 <(product_files "$v2_state") \
    <(product_files "$demo/after-repair-after-rollback.txt"))"
echo "  2.0.0 now and before the failed upgrade (- before, + now; backups and the tool directory left out):"
diff <(grep -v '^tool \|^service \|JETTYCONFIG.old\|\.xml\.[0-9a-f]* ' "$v2_state") \
    <(grep -v '^tool \|^service \|JETTYCONFIG.old\|\.xml\.[0-9a-f]* ' "$demo/after-repair-after-rollback.txt") \
    >"$demo/v2-compared.txt" || true
if grep -q '^[<>]' "$demo/v2-compared.txt"; then
    grep '^[<>]' "$demo/v2-compared.txt" | sed 's/^</    -/; s/^>/    +/'
else
    echo "    (no difference)"
fi

# --- 5. Removal -------------------------------------------------------------------
step remove-2.0.0 remove "0 3010" "/x $v2_code" "$packages/kdrdemo-2.0.0.msi"
expect "2.0.0 removed" not_installed "$v2_code"

wine sc stop 'MSSQL$OFWDEMO' </dev/null >/dev/null 2>&1 || true

section "What the stand-ins received over the whole life"
show_record() {  # title, file
    echo "$1:"
    if [ -f "$2" ]; then tr -d '\r' <"$2" | sed 's/^/  > /'; else echo "  (nothing)"; fi
}
show_record "SQL Express setup program (command lines)" "$msde_media/setup.record"
show_record "sqlcmd.exe (command lines)" "$sql_unix/110/Tools/Binn/sqlcmd.record"
show_record "ODBC installer calls to the driver's setup library (request|driver|attributes)" "$odbc_record"
show_record "statements the database server received (DSN FleetDemo)" "$odbc/FleetDemo.script.sent"
show_record "programs the installation-environment actions started" "$demo/setup-runs.txt"

# --- Verdict ------------------------------------------------------------------------
section "Verdict"
echo "Where each export ran:"
placement_ok=1
report placement "$demo/sequence-install-1.0.0.tsv" "$demo/exports.txt" \
    $(for name in "${steps[@]}"; do printf '%s:%s:%s ' "$name" "${step_kind[$name]}" "$demo/ran-$name.txt"; done) ||
    placement_ok=0
missing=$(sort -u "$ran" | comm -13 - <(sort -u "$demo/exports.txt") | paste -sd' ')
steps_ok=1
for name in "${steps[@]}"; do
    [ "${step_result[$name]:-}" = ok ] || steps_ok=0
done
if [ $steps_ok = 1 ] && [ $checks_ok = 1 ] && [ -z "$missing" ] && [ $placement_ok = 1 ] && [ $secrets_ok = 1 ] &&
    [ $package_secrets_ok = 1 ]; then
    echo "VERDICT: every step as expected; all $(wc -l <"$demo/exports.txt") exports ran, each where its condition puts it;" \
        "no secret leaked"
    exit 0
fi
word() { if [ "$1" = 1 ]; then echo "$2"; else echo "$3"; fi; }
echo "VERDICT: FAILED: steps $(word $steps_ok ok 'NOT as expected'), checks $(word $checks_ok ok 'NOT as expected')," \
    "exports not run: ${missing:-none}, placement $(word $placement_ok ok 'NOT as conditioned'), secrets $(word $secrets_ok kept LEAKED)," \
    "package tables $(word $package_secrets_ok ok 'NOT hidden')"
exit 1
