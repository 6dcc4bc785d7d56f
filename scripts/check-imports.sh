#!/bin/bash
# Checks that a built DLL or program imports Windows system libraries only
# (the C++ runtime is linked in statically: no libstdc++, libgcc or
# winpthread DLL may be needed beside it).
#
#   scripts/check-imports.sh OBJDUMP FILE
set -euo pipefail

objdump=$1
file=$2

# The system libraries this product may load: Win32, the installer, ODBC,
# COM/XML, networking and the C runtime every Windows has.
allowed='^(advapi32|comctl32|comdlg32|crypt32|gdi32|iphlpapi|kernel32|msi|msvcrt|netapi32|odbc32|odbccp32|ole32|oleaut32|rpcrt4|secur32|setupapi|shell32|shlwapi|user32|userenv|version|wininet|winhttp|ws2_32|wsock32)\.dll$|^api-ms-win-'

imports=$("$objdump" -p "$file" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
if [ -z "$imports" ]; then
    echo "check-imports: no import table read from $file" >&2
    exit 1
fi
status=0
for name in $imports; do
    if ! [[ $name =~ $allowed ]]; then
        echo "check-imports: $(basename "$file") imports $name, which is not a Windows system library" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "check-imports: $(basename "$file") imports" $imports
exit $status
