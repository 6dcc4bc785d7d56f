#!/bin/bash
# Builds the demo installation package around a built kdrInstUtil.dll.
#
#   demo/build-package.sh DLL OUTPUT.msi
#
# wixl builds the package skeleton from package.wxs; msibuild then adds the
# custom actions of actions.list (CustomAction and InstallExecuteSequence rows,
# plus the type-51 actions that hand deferred actions their CustomActionData),
# the Error table of errors.list and the Binary rows of tool-files.list (the
# install-utility tool and its files, taken from the DLL's build tree).
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 DLL OUTPUT.msi" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dll=$(realpath "$1")
output=$(realpath -m "$2")
[ -f "$dll" ] || { echo "build-package: no such DLL: $dll" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kdr-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# wixl resolves source files relative to the .wxs: stage everything together.
mkdir "$work/stage" "$work/idt"
cp "$here/package.wxs" "$here/readme.txt" "$work/stage/"
# XML configuration: the files package.wxs installs into the product directory.
cp "$here"/xml/*.xml "$work/stage/"
cp "$dll" "$work/stage/kdrInstUtil.dll"
build=$(dirname "$dll")
cp "$build/standins/kdrInstallUtils.exe" "$work/stage/kdrInstallUtils.exe"
msi="$work/package.msi"
(cd "$work/stage" && wixl -a x64 -o "$msi" package.wxs)

# Custom-action type bits: 1 = DLL in the Binary table, 0x400 in-script
# (deferred), 0x100 rollback, 0x200 commit, 0x800 no impersonation,
# 0x2000 hide target (the installer logs neither the value a type-51 action
# sets nor the CustomActionData of a deferred action); 51 sets a property
# from a formatted text.
#
# Secrets: package.wxs lists the secret properties in MsiHiddenProperties. A
# deferred action whose CustomActionData names one of them gets the hide-target
# bit, and so does its type-51 setter; its own property (which holds the
# CustomActionData) joins MsiHiddenProperties.
msiinfo export "$msi" CustomAction >"$work/idt/CustomAction.idt"
msiinfo export "$msi" InstallExecuteSequence >"$work/idt/InstallExecuteSequence.idt"
secrets=$(msiinfo export "$msi" Property | awk -F'\t' '$1 == "MsiHiddenProperties" { sub(/\r$/, "", $2); print $2 }')
awk -F'|' -v ca="$work/idt/CustomAction.idt" -v seq="$work/idt/InstallExecuteSequence.idt" \
    -v secrets="$secrets" -v hidden="$work/hidden-actions" '
    function trim(s) { gsub(/^[ \t]+|[ \t\r]+$/, "", s); return s }
    function fail(msg) { printf "actions.list:%d: %s\n", NR, msg > "/dev/stderr"; bad = 1; exit 1 }
    function sequence(action, condition, number) {
        if (number in used) fail("sequence " number " is taken by " used[number])
        used[number] = action
        printf "%s\t%s\t%d\n", action, condition, number >> seq
    }
    BEGIN {
        secretCount = split(secrets, secret, ";")
        # Numbers the package has already (the standard actions), after the 3 header lines.
        for (line = 1; (getline row < seq) > 0; line++) {
            if (line <= 3) continue
            split(row, field, "\t"); used[field[3] + 0] = field[1]
        }
        close(seq)
    }
    /^[ \t]*(#|$)/ { next }
    {
        export = trim($1); kind = trim($2); number = trim($3); condition = trim($4); data = trim($5)
        if (export !~ /^[A-Za-z_][A-Za-z0-9_]*$/) fail("bad export name \"" export "\"")
        if (number !~ /^[0-9]+$/) fail("bad sequence \"" number "\"")
        if (kind == "immediate") type = 1
        else if (kind == "deferred") type = 1 + 1024
        else if (kind == "deferred-system") type = 1 + 1024 + 2048
        else if (kind == "rollback") type = 1 + 1024 + 256 + 2048
        else if (kind == "commit") type = 1 + 1024 + 512 + 2048
        else fail("unknown kind \"" kind "\"")
        if (kind == "immediate" && data != "") fail(export ": CustomActionData is for deferred actions only")
        hide = 0
        for (i = 1; i <= secretCount; i++)
            if (secret[i] != "" && index(data, "[" secret[i] "]")) hide = 8192
        if (hide) print export >> hidden
        printf "%s\t%d\tkdrInstUtil\t%s\t\n", export, type + hide, export >> ca
        if (kind != "immediate") {
            printf "Set_%s\t%d\t%s\t%s\t\n", export, 51 + hide, export, data >> ca
            sequence("Set_" export, condition, number - 1)
        }
        sequence(export, condition, number)
    }
    END { if (bad) exit 1 }
' "$here/actions.list"

{
    printf 'Error\tMessage\ni2\tL0\nError\tError\n'
    awk '/^[ \t]*(#|$)/ { next }
         $1 !~ /^[0-9]+$/ { printf "errors.list:%d: bad id \"%s\"\n", NR, $1 > "/dev/stderr"; exit 1 }
         { id = $1; sub(/^[ \t]*[0-9]+[ \t]+/, ""); sub(/[ \t\r]+$/, ""); printf "%s\t%s\n", id, $0 }' \
        "$here/errors.list"
} >"$work/idt/Error.idt"

for table in CustomAction InstallExecuteSequence Error; do
    msibuild "$msi" -i "$work/idt/$table.idt"
done
if [ -s "$work/hidden-actions" ]; then
    hidden_properties=$(printf '%s\n' "$secrets" | tr ';' '\n' | cat - "$work/hidden-actions" | sed '/^$/d' |
        awk '!seen[$0]++' | paste -sd';')
    msibuild "$msi" -q "UPDATE \`Property\` SET \`Value\` = '$hidden_properties' WHERE \`Property\` = 'MsiHiddenProperties'"
fi

# Binary table: importing replaces the whole table, so the library's own row
# goes in again. Stream files are read from "Binary/" beside the .idt.
mkdir "$work/idt/Binary"
printf 'Name\tData\ns72\tv0\nBinary\tName\nkdrInstUtil\tkdrInstUtil.ibd\n' >"$work/idt/Binary.idt"
cp "$dll" "$work/idt/Binary/kdrInstUtil.ibd"
line=0
while IFS='|' read -r name source; do
    line=$((line + 1))
    name=$(echo "$name" | sed 's/^[ \t]*//; s/[ \t\r]*$//')
    source=$(echo "$source" | sed 's/^[ \t]*//; s/[ \t\r]*$//')
    case "$name" in ''|'#'*) continue ;; esac
    stream="$work/idt/Binary/$name.ibd"
    case "$source" in
        -) printf 'demo placeholder for %s\r\n' "$name" >"$stream" ;;
        build:*) cp "$build/${source#build:}" "$stream" ;;
        demo:*) cp "$here/${source#demo:}" "$stream" ;;
        *) echo "tool-files.list:$line: bad source \"$source\"" >&2; exit 1 ;;
    esac
    printf '%s\t%s\n' "$name" "$name.ibd" >>"$work/idt/Binary.idt"
done <"$here/tool-files.list"
(cd "$work/idt" && msibuild "$msi" -i Binary.idt)

mkdir -p "$(dirname "$output")"
mv "$msi" "$output"
