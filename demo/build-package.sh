#!/bin/bash
# Builds the demo installation package around a built kdrInstUtil.dll.
#
#   demo/build-package.sh DLL OUTPUT.msi
#
# The library's part of the package is package/kdrInstUtil.wxs, the fragment
# for package authors, and the texts of package/kdrInstUtil-messages.wxs.
# wixl builds the package from package.wxs, which includes the fragment's
# content (package/generate.py wixl turns the fragment into an include: wixl
# takes these elements in a Product only); msibuild then adds what wixl cannot
# express: the rollback, commit and hide-target bits of the CustomAction
# types, the Error and UIText tables of the template, and the Binary rows of
# tool-files.list (the install-utility tool and its files, taken from the
# DLL's build tree).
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
python3 "$here/../package/generate.py" wixl "$here/../package/kdrInstUtil.wxs" \
    "$here/../package/kdrInstUtil-messages.wxs" "$work/idt"
mv "$work/idt/kdrInstUtil.wxi" "$work/stage/"
(cd "$work/stage" && wixl -a x64 -o "$msi" package.wxs)

# The type bits wixl drops (0x100 rollback, 0x200 commit, 0x2000 hide
# target), one UPDATE a line; then every CustomAction type must be the one
# WiX writes for the fragment.
while IFS= read -r query; do
    msibuild "$msi" -q "$query"
done <"$work/idt/fixups.sql"
msiinfo export "$msi" CustomAction | tr -d '\r' | awk -F'\t' -v types="$work/idt/types.tsv" '
    BEGIN { while ((getline row < types) > 0) { split(row, f, "\t"); want[f[1]] = f[2] } }
    NR > 3 { have[$1] = $2 }
    END {
        for (action in want) {
            if (!(action in have)) { printf "build-package: %s is missing\n", action > "/dev/stderr"; bad = 1 }
            else if (have[action] != want[action]) {
                printf "build-package: %s has type %s, the fragment says %s\n", action, have[action], want[action] > "/dev/stderr"
                bad = 1
            }
        }
        exit bad
    }'
for table in Error UIText; do
    (cd "$work/idt" && msibuild "$msi" -i "$table.idt")
done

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
