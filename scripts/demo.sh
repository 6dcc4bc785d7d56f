#!/bin/bash
# The demo: builds kdrInstUtil.dll and the demo installation package, installs
# and removes the package with msiexec under Wine in a fresh prefix, and shows
# what every custom action returned and the install log the DLL wrote.
#
#   scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$root/build
demo=$build/demo

section() { printf '\n=== %s\n' "$*"; }

section "Dependencies"
bash scripts/install-deps.sh
echo "all installed"

section "Build"
cmake --preset mingw >/dev/null
# e2e_package brings the DLL and everything else the package carries.
cmake --build build -j"$(nproc)" --target e2e_package lingerer kdrtestodbc setupstandin
# A package that does not run exactly the exports still shows what it runs,
# but the demo fails at the end.
exports_match=1
bash demo/check-exports.sh || exports_match=0
mkdir -p "$demo"
bash demo/build-package.sh build/kdrInstUtil.dll "$demo/kdrdemo.msi"
echo "package: $demo/kdrdemo.msi"

# The database server behind the package's DSN "FleetDemo": unixODBC (which
# Wine's odbc32 forwards to) answers for that name with the test ODBC driver
# playing an empty SQL Server database; it records what it was sent.
odbc=$demo/odbc
rm -rf "$odbc"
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

section "Fresh Wine prefix"
export WINEPREFIX=$demo/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if command -v wineserver >/dev/null && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
fi
rm -rf "$WINEPREFIX"
wineboot --init >"$demo/wineboot.log" 2>&1 </dev/null
wineserver -w
# One server for the whole demo; ended on the way out.
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "prefix: $WINEPREFIX"

# Windows paths: the package, logs, and the user's temp folder, where the
# custom actions write their install log.
winpath() { winepath -w "$1" 2>/dev/null; }
package_win=$(winpath "$demo/kdrdemo.msi")
temp_win=$(wine cmd /c 'echo %TEMP%' </dev/null 2>/dev/null | tr -d '\r')
temp_unix=$(winepath -u "$temp_win" 2>/dev/null)
install_log=$temp_unix/ovinst.log
echo "install log of the custom actions: $temp_win\\ovinst.log"

# The exports the package runs, in the order they run.
mapfile -t actions < <(awk -F'|' '/^[ \t]*(#|$)/ { next } { gsub(/^[ \t]+|[ \t]+$/, "", $1); print $3 + 0, $1 }' \
    demo/actions.list | sort -n -s -k1,1 | cut -d' ' -f2)

# msiexec from a batch file, so that the full exit code is seen (the shell
# only sees it modulo 256) and no quoting passes through Wine's command-line
# translation; start /wait waits for the GUI-subsystem msiexec.
run_msiexec() {  # operation, verbose log (unix path), step name, properties
    local operation=$1 verbose=$2 batch=$demo/msiexec-$3.cmd properties=$4
    rm -f "$verbose"
    printf '@echo off\r\nstart "" /wait msiexec %s "%s" /qn /norestart /l*v "%s" %s\r\necho exit=%%ERRORLEVEL%%\r\n' \
        "$operation" "$package_win" "$(winpath "$verbose")" "$properties" >"$batch"
    local output
    output=$(wine cmd /c "$(winpath "$batch")" </dev/null 2>/dev/null || true)  # its status is the code mod 256
    exit_code=$(tr -d '\r' <<<"$output" | sed -n 's/^exit=//p' | tail -1)
}

describe_exit() {
    case $1 in
        0) echo "success" ;;
        3010) echo "success, reboot required" ;;
        1602) echo "cancelled" ;;
        1603) echo "fatal error" ;;
        *) echo "failed" ;;
    esac
}

show_actions() {  # verbose log
    local verbose=$1 action line value meaning
    for action in "${actions[@]}"; do
        line=$(grep -a "^Action ended [^:]*:[0-9:]*: $action\. Return value" "$verbose" | tail -1 || true)
        if [ -z "$line" ]; then
            printf '  %-34s not run (condition false)\n' "$action"
            continue
        fi
        value=$(sed -n 's/.*Return value \(-\{0,1\}[0-9]*\)\..*/\1/p' <<<"$line")
        case $value in
            1) meaning="success" ;;
            2) meaning="cancelled" ;;
            *) meaning="failure" ;;
        esac
        printf '  %-34s Return value %s (%s)\n' "$action" "$value" "$meaning"
    done
}

show_new_log_lines() {  # byte offset into the install log
    if [ -f "$install_log" ]; then
        tail -c +"$(($1 + 1))" "$install_log" | tr -d '\r' | sed 's/^/  | /'
    else
        echo "  (no install log at $install_log)"
    fi
}

# The server certificate the install left in the SSL data directory, read
# with this machine's OpenSSL, and the backup of the one it replaced.
show_certificate() {
    echo "SSL data directory $ssl_win:"
    local name complete=0
    for name in rui.crt rui.key rui.pfx; do
        if [ -s "$ssl_unix/$name" ]; then
            echo "  $name ($(stat -c %s "$ssl_unix/$name") bytes)"
        else
            echo "  $name: MISSING"
            complete=1
        fi
    done
    if [ -f "$ssl_unix/rui.crt" ]; then
        local text
        text=$(openssl x509 -in "$ssl_unix/rui.crt" -noout -text 2>/dev/null)
        openssl x509 -in "$ssl_unix/rui.crt" -noout -subject -issuer -serial 2>/dev/null | sed 's/^/  certificate /'
        grep -m1 'Signature Algorithm:' <<<"$text" | sed 's/^ */  certificate /'
        grep -m1 'Public-Key:' <<<"$text" | sed 's/^ */  certificate key: /'
    fi
    local backup
    for backup in "$product_unix"/SSL.old*; do
        [ -d "$backup" ] || continue
        echo "backup of the replaced certificate: $(basename "$backup") ($(cd "$backup" && echo *))"
        openssl x509 -in "$backup/rui.crt" -noout -text 2>/dev/null | grep -m1 'Signature Algorithm:' |
            sed 's/^ */  old certificate /'
    done
    return $complete
}

# What the XML actions left in the product directory: the backups, the
# recorded backup of the web server's files, and the lines of the SSL
# configuration file that the install changed. The document object does not
# keep the white space between elements, so both files are laid out by
# xmllint before they are compared.
show_xml_configuration() {
    echo "XML configuration in C:\Program Files\Olvane Fleetward:"
    (cd "$product_unix" && ls -d JETTYCONFIG.old* ./*.xml.* 2>/dev/null | sed 's#^\./##; s/^/  backup: /') || true
    local recorded
    recorded=$(wine reg query 'HKLM\SOFTWARE\Olvane, Inc.\Olvane Fleetward' /v JettyConfigBackupPath /reg:32 \
        </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    echo "  JettyConfigBackupPath = ${recorded:-(none)}"
    echo "  jetty-ofw-ssl.xml, as the package installed it (-) and after the install (+):"
    if [ -f "$product_unix/jetty-ofw-ssl.xml" ]; then
        diff -u <(xmllint --format demo/xml/jetty-ofw-ssl.xml) <(xmllint --format "$product_unix/jetty-ofw-ssl.xml") |
            tail -n +3 | grep '^[-+@]' | sed 's/^/    /' || true
    else
        echo "    (no file)"
    fi
}

log_size() { if [ -f "$install_log" ]; then stat -c %s "$install_log"; else echo 0; fi; }

# The scene the maintenance actions act on: a reboot recorded by another
# component, a product program still running from the install directory, and
# a tool directory left in the temp folder.
section "Before the install"
wine reg add 'HKLM\SOFTWARE\Olvane, Inc.\Olvane Fleetward' /v NEED_REBOOT /t REG_DWORD /d 1 /f /reg:32 \
    </dev/null >/dev/null 2>&1
echo "HKLM (32-bit view) SOFTWARE\Olvane, Inc.\Olvane Fleetward NEED_REBOOT = 1"
product_unix=$WINEPREFIX/drive_c/Program\ Files/Olvane\ Fleetward
mkdir -p "$product_unix" "$temp_unix/ofw"
cp build/standins/lingerer.exe "$product_unix/lingerer.exe"
echo "leftover" >"$temp_unix/ofw/configvalues.txt"
wine "C:\Program Files\Olvane Fleetward\lingerer.exe" </dev/null >/dev/null 2>&1 &
lingerer=$!
sleep 1
echo "running: C:\Program Files\Olvane Fleetward\lingerer.exe (listed in OFW_TERMINATE_PROCESSES)"
echo "present: $temp_win\ofw\configvalues.txt"
# Certificates: an older product's default certificate and key, signed with
# SHA-1, in the SSL data directory (no rui.pfx): the install backs them up
# and replaces them.
ssl_unix=$product_unix/Data/SSL
ssl_win='C:\Program Files\Olvane Fleetward\Data\SSL'
mkdir -p "$ssl_unix"
openssl req -x509 -sha1 -newkey rsa:2048 -nodes -days 365 -set_serial 7 \
    -subj "/O=Olvane, Inc./OU=Olvane, Inc./CN=Olvane default certificate" \
    -keyout "$ssl_unix/rui.key" -out "$ssl_unix/rui.crt" >/dev/null 2>&1 </dev/null
echo "present: $ssl_win\rui.crt and rui.key (the product's certificate, signed with SHA-1)"
# XML configuration: the installed product's Jetty version, older than the
# package's (JettyVersion 9.4.44), so the web server's files are replaced by
# the new release's; and the product's XML files of an earlier install, which
# OVBackupXMLFiles copies before files are replaced.
wine reg add 'HKLM\SOFTWARE\Olvane, Inc.\Olvane Fleetward' /v JettyVersion /t REG_SZ /d 9.4.43.v20210629 /f /reg:32 \
    </dev/null >/dev/null 2>&1
echo "HKLM (32-bit view) SOFTWARE\Olvane, Inc.\Olvane Fleetward JettyVersion = 9.4.43.v20210629"
cp demo/xml/kdr-varrow.xml demo/xml/downloadConfig.xml demo/xml/extension.xml "$product_unix/"
echo "present: C:\Program Files\Olvane Fleetward\kdr-varrow.xml, downloadConfig.xml, extension.xml"

# SQL Express, server type "Bundled" (given to msiexec below): the machine as
# the instance's own setup would leave it, played by stand-ins the project
# builds. The media's setup program (redist\SQLEXPR beside the package) and
# sqlcmd.exe (in the client tools folder the registry names) record their
# command lines; the test service plays "MSSQL$OFWDEMO"; the test setup
# library plays the "SQL Server Native Client 11.0" driver's and records the
# ODBC installer's calls. The instance is not registered as installed, so the
# package installs it.
section "SQL Express stand-ins"
cmake --build build -j"$(nproc)" --target msdesetup msdesqlcmd testservice kdrtestsetup >/dev/null
msde_media=$demo/redist/SQLEXPR
rm -rf "$demo/redist"
mkdir -p "$msde_media"
cp build/standins/msdesetup.exe "$msde_media/SQLEXPR_x64_ENU.exe"
sql_unix=$WINEPREFIX/drive_c/SqlServer
mkdir -p "$sql_unix/110/Tools/Binn" "$sql_unix/MSSQL11.OFWDEMO/MSSQL/Binn"
cp build/standins/msdesqlcmd.exe "$sql_unix/110/Tools/Binn/sqlcmd.exe"
cp build/standins/testservice.exe "$sql_unix/MSSQL11.OFWDEMO/MSSQL/Binn/testservice.exe"
msde_reg() {  # key, value name, data (64-bit view)
    wine reg add "HKLM\\SOFTWARE\\$1" /v "$2" /d "$3" /f /reg:64 </dev/null >/dev/null 2>&1
}
msde_reg 'Microsoft\Microsoft SQL Server\110\Tools\ClientSetup' SQLPath 'C:\SqlServer\110\Tools'
msde_reg 'Microsoft\Microsoft SQL Server\Instance Names\SQL' OFWDEMO MSSQL11.OFWDEMO
msde_reg 'Microsoft\Microsoft SQL Server\MSSQL11.OFWDEMO\Setup' SQLPath 'C:\SqlServer\MSSQL11.OFWDEMO\MSSQL'
wine sc create 'MSSQL$OFWDEMO' binPath= 'C:\SqlServer\MSSQL11.OFWDEMO\MSSQL\Binn\testservice.exe --name=MSSQL$OFWDEMO' \
    </dev/null >/dev/null 2>&1
odbc_setup=$(winpath build/fixtures/db/kdrtestsetup.dll)
odbc_record=$demo/odbcinst.record
rm -f "$odbc_record"
for value in Setup Driver; do msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' $value "$odbc_setup"; done
msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' KdrDsnDriver 'C:\windows\system32\sqlncli11.dll'
msde_reg 'ODBC\ODBCINST.INI\SQL Server Native Client 11.0' KdrRecord "$(winpath "$odbc_record")"
echo "setup program: $(winpath "$msde_media")\SQLEXPR_x64_ENU.exe"
echo "sqlcmd.exe:    C:\SqlServer\110\Tools\Binn\sqlcmd.exe (HKLM ...\110\Tools\ClientSetup SQLPath)"
echo "instance:      OFWDEMO = MSSQL11.OFWDEMO, folder C:\SqlServer\MSSQL11.OFWDEMO\MSSQL"
echo "service:       MSSQL\$OFWDEMO (test service, stopped)"
echo "ODBC driver:   SQL Server Native Client 11.0 (setup library $odbc_setup)"

# Installation environment: the machine's .NET Framework 4.8; the setup
# program's folder with the C runtime redistributables (SETUPEXEDIR) and the
# system's ODBC administrator (Wine has none), both played by a stand-in that
# records how it was started. The C runtimes are not installed yet.
section "Installation environment"
ndp='HKLM\Software\Microsoft\NET Framework Setup\NDP\v4\Full'
wine reg add "$ndp" /v Install /t REG_DWORD /d 1 /f /reg:64 </dev/null >/dev/null 2>&1
wine reg add "$ndp" /v Release /t REG_DWORD /d 528040 /f /reg:64 </dev/null >/dev/null 2>&1
echo "HKLM $ndp: Install = 1, Release = 528040 (.NET Framework 4.8)"
setup_dir=$demo/setup
rm -rf "$setup_dir"
mkdir -p "$setup_dir/redist/vcredist/2013" "$setup_dir/redist/vcredist/2008"
cp build/standins/setupstandin.exe "$setup_dir/redist/vcredist/2013/vcredist_x64.exe"
cp build/standins/setupstandin.exe "$setup_dir/redist/vcredist/2008/vcredist_x86.exe"
cp build/standins/setupstandin.exe "$WINEPREFIX/drive_c/windows/system32/odbcad32.exe"
wine reg add 'HKCU\Software\Wine\DllOverrides' /v odbcad32.exe /d native /f </dev/null >/dev/null 2>&1
setup_runs=$demo/setup-runs.txt
rm -f "$setup_runs"
KDR_SETUP_RECORD=$(winpath "$setup_runs")
export KDR_SETUP_RECORD
setup_dir_win=$(winpath "$setup_dir")
echo "setup folder (SETUPEXEDIR): $setup_dir_win, with redist\vcredist\2013\vcredist_x64.exe and redist\vcredist\2008\vcredist_x86.exe"
echo "C:\windows\system32\odbcad32.exe: the ODBC administrator stand-in"

# The product's ports, which the port check (OVValidatePortSettings) wants
# free and the firewall rule opens: the defaults (the package's, and the
# defaults file's web_ssl_port) when nothing on this machine holds them,
# otherwise free ones; the web port stays in its band 9000-9100.
free_port() {  # default first last [taken...]: prints a free TCP port
    if ! command -v python3 >/dev/null; then
        echo "$1"
        return
    fi
    python3 - "$@" <<'PY'
import socket, sys
default, first, last = (int(a) for a in sys.argv[1:4])
taken = {int(a) for a in sys.argv[4:]}

def bound(port):  # the port bound on 127.0.0.1 (0: one the system hands out), 0 if it cannot be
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

status=0
for step in install uninstall; do
    if [ $step = install ]; then operation=/i; else operation=/x; fi
    verbose=$demo/msiexec-$step.log
    offset=$(log_size)
    section "msiexec $operation (${step}), verbose log $verbose"
    properties="OFW_TERMINATE_PROCESSES=lingerer.exe KDR_DB_SERVER_TYPE=Bundled SOAP_PORT=$soap_port"
    [ $step = install ] &&
        properties="$properties WEB_PORT=$web_port SSL_PORT=$ssl_port SETUPEXEDIR=\"$setup_dir_win\""
    run_msiexec $operation "$verbose" $step "$properties"
    echo "msiexec exit code: ${exit_code:-unknown} ($(describe_exit "${exit_code:-x}"))"
    echo "custom actions:"
    show_actions "$verbose"
    echo "ovinst.log written during the $step:"
    show_new_log_lines "$offset"
    case ${exit_code:-x} in
        0 | 3010) ;;
        *) status=1 ;;
    esac
    if [ $step = install ]; then
        section "After the install"
        if kill -0 "$lingerer" 2>/dev/null; then
            echo "lingerer.exe: still running"
            kill "$lingerer" 2>/dev/null || true
        else
            echo "lingerer.exe: ended"
        fi
        if wine reg query 'HKLM\SOFTWARE\Olvane, Inc.\Olvane Fleetward' /v NEED_REBOOT /reg:32 </dev/null >/dev/null 2>&1; then
            echo "NEED_REBOOT: still there"
        else
            echo "NEED_REBOOT: deleted"
        fi
        [ -e "$temp_unix/ofw" ] && echo "$temp_win\ofw: still there" || echo "$temp_win\ofw: removed"
        show_certificate || status=1
        show_xml_configuration
        echo "programs the installation-environment actions started (stand-in's record):"
        if [ -f "$setup_runs" ]; then
            tr -d '\r' <"$setup_runs" | sed -n 's/^start|\([^|]*\)|\([^|]*\)|/  \2: /p'
        else
            echo "  (none)"
        fi
        media=$(wine reg query 'HKLM\SOFTWARE\Classes\Installer\Products\25F1C3E8D4A6E7B4C912D5F0A3B6E748\SourceList\Media' \
            /v MediaPackage /reg:64 </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
        echo "installer source list MediaPackage: ${media:-(not set)}"
        if wine reg query 'HKLM\SOFTWARE\Olvane, Inc.' /v Wnd /reg:32 </dev/null >/dev/null 2>&1; then
            echo "saved window caption Wnd: still there"
        else
            echo "saved window caption Wnd: removed"
        fi
        echo "statements the database server (test ODBC driver, DSN FleetDemo) received:"
        if [ -f "$odbc/FleetDemo.script.sent" ]; then
            sed 's/^/  > /' "$odbc/FleetDemo.script.sent"
        else
            echo "  (none)"
        fi
    fi
done

section "What the SQL Express stand-ins received"
echo "SQL Express setup program (command lines):"
if [ -f "$msde_media/setup.record" ]; then sed 's/^/  > /' "$msde_media/setup.record"; else echo "  (not run)"; fi
echo "sqlcmd.exe (command lines):"
if [ -f "$sql_unix/110/Tools/Binn/sqlcmd.record" ]; then
    sed 's/^/  > /' "$sql_unix/110/Tools/Binn/sqlcmd.record"
else
    echo "  (not run)"
fi
echo "ODBC installer calls to the driver's setup library (request|driver|attributes):"
if [ -f "$odbc_record" ]; then sed 's/^/  > /' "$odbc_record"; else echo "  (none)"; fi
echo "service MSSQL\$OFWDEMO: $(wine sc query 'MSSQL$OFWDEMO' </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/.*STATE *: *[0-9]* *//p' | head -1)"
wine sc stop 'MSSQL$OFWDEMO' </dev/null >/dev/null 2>&1 || true

section "Done"
[ $status -eq 0 ] && echo "install and uninstall succeeded" || echo "install or uninstall FAILED"
if [ $exports_match -eq 0 ]; then
    echo "FAILED: demo/actions.list does not match the exports of kdrInstUtil.def (see the Build section)"
    status=1
fi
exit $status
