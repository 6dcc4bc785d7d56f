#!/bin/bash
# Makes a later release of the demo package from a built one, for the
# lifecycle demo: a major upgrade that replaces every earlier release of the
# product (same UpgradeCode).
#
#   demo/make-release.sh BASE.msi VERSION OUT.msi [options]
#
#   --remove-existing N   sequence of RemoveExistingProducts (default 6700,
#                         after InstallFinalize; 1501 = after InstallInitialize)
#   --set PROPERTY=VALUE  a Property table value of the release (repeatable)
#   --fail-late DLL       add the deferred action "KdrFailLate" (DLL's export
#                         FailLate, which returns 1603) as the last action of
#                         the install script, so that the install fails late
#                         and its rollback script runs
#
# The release gets a new ProductCode and package code and the ProductVersion
# given; the Upgrade table finds every installed version from 0.0.1 up to (not
# including) VERSION of the same UpgradeCode, FindRelatedProducts puts their
# ProductCodes in OLDPRODUCTS (a secure property, so that it reaches the
# install script) and RemoveExistingProducts removes them.
set -euo pipefail

usage() {
    echo "usage: $0 BASE.msi VERSION OUT.msi [--remove-existing N] [--set PROPERTY=VALUE]... [--fail-late DLL]" >&2
    exit 2
}
[ $# -ge 3 ] || usage
base=$(realpath "$1")
version=$2
output=$(realpath -m "$3")
shift 3
remove_existing=6700
fail_dll=
sets=()
while [ $# -gt 0 ]; do
    case $1 in
        --remove-existing) [ $# -ge 2 ] || usage; remove_existing=$2; shift 2 ;;
        --set) [ $# -ge 2 ] || usage; sets+=("$2"); shift 2 ;;
        --fail-late) [ $# -ge 2 ] || usage; fail_dll=$(realpath "$2"); shift 2 ;;
        *) usage ;;
    esac
done
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-release: bad version \"$version\"" >&2; exit 2; }
[[ $remove_existing =~ ^[0-9]+$ ]] || { echo "make-release: bad sequence \"$remove_existing\"" >&2; exit 2; }
[ -f "$base" ] || { echo "make-release: no such package: $base" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kdr-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
msi=$work/release.msi
cp "$base" "$msi"

property() { msiinfo export "$msi" Property | awk -F'\t' -v name="$1" '$1 == name { sub(/\r$/, "", $2); print $2 }'; }
query() { msibuild "$msi" -q "$1"; }
# Values go into SQL between single quotes: none may hold one.
quoted() {
    case $1 in *"'"*) echo "make-release: a value may not contain a single quote: $1" >&2; exit 2 ;; esac
    printf "'%s'" "$1"
}
new_guid() { tr '[:lower:]' '[:upper:]' </proc/sys/kernel/random/uuid | sed 's/.*/{&}/'; }

upgrade_code=$(property UpgradeCode)
[ -n "$upgrade_code" ] || { echo "make-release: $base has no UpgradeCode" >&2; exit 1; }

query "UPDATE \`Property\` SET \`Value\` = $(quoted "$(new_guid)") WHERE \`Property\` = 'ProductCode'"
query "UPDATE \`Property\` SET \`Value\` = $(quoted "$version") WHERE \`Property\` = 'ProductVersion'"
for assignment in "${sets[@]}"; do
    name=${assignment%%=*}
    [[ $name =~ ^[A-Za-z_][A-Za-z0-9_.]*$ ]] && [ "$name" != "$assignment" ] ||
        { echo "make-release: bad --set \"$assignment\"" >&2; exit 2; }
    if [ -n "$(msiinfo export "$msi" Property | awk -F'\t' -v name="$name" '$1 == name')" ]; then
        query "UPDATE \`Property\` SET \`Value\` = $(quoted "${assignment#*=}") WHERE \`Property\` = $(quoted "$name")"
    else
        query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ($(quoted "$name"), $(quoted "${assignment#*=}"))"
    fi
done

# Upgrade: 256 = minimum inclusive, maximum exclusive.
query "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`VersionMax\`, \`Language\`, \`Attributes\`, \`Remove\`, \`ActionProperty\`) VALUES ($(quoted "$upgrade_code"), '0.0.1', $(quoted "$version"), '', 256, '', 'OLDPRODUCTS')"
secure=$(property SecureCustomProperties)
if [ -n "$secure" ]; then
    query "UPDATE \`Property\` SET \`Value\` = $(quoted "$secure;OLDPRODUCTS") WHERE \`Property\` = 'SecureCustomProperties'"
else
    query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', 'OLDPRODUCTS')"
fi
taken=$(msiinfo export "$msi" InstallExecuteSequence | awk -F'\t' -v a=200 -v b="$remove_existing" \
    'NR > 3 && ($3 == a || $3 == b) { print $1 }')
[ -z "$taken" ] || { echo "make-release: sequence taken by $taken" >&2; exit 1; }
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('FindRelatedProducts', '', 200)"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('RemoveExistingProducts', 'OLDPRODUCTS', $remove_existing)"

if [ -n "$fail_dll" ]; then
    # Binary: importing replaces the table, so the package's rows go in again.
    mkdir "$work/idt" "$work/idt/Binary"
    printf 'Name\tData\ns72\tv0\nBinary\tName\n' >"$work/idt/Binary.idt"
    for name in $(msiinfo streams "$msi" | sed -n 's/^Binary\.//p'); do
        msiinfo extract "$msi" "Binary.$name" >"$work/idt/Binary/$name.ibd"
        printf '%s\t%s\n' "$name" "$name.ibd" >>"$work/idt/Binary.idt"
    done
    cp "$fail_dll" "$work/idt/Binary/KdrFailLate.ibd"
    printf 'KdrFailLate\tKdrFailLate.ibd\n' >>"$work/idt/Binary.idt"
    (cd "$work/idt" && msibuild "$msi" -i Binary.idt)
    # 3073: DLL from the Binary table, in the install script, system context.
    # The last free sequence before InstallFinalize.
    finalize=$(msiinfo export "$msi" InstallExecuteSequence | awk -F'\t' '$1 == "InstallFinalize" { print $3 + 0 }')
    used=" $(msiinfo export "$msi" InstallExecuteSequence | awk -F'\t' 'NR > 3 { printf "%d ", $3 }')"
    late=$((finalize - 1))
    while [[ $used == *" $late "* ]]; do late=$((late - 1)); done
    query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('KdrFailLate', 3073, 'KdrFailLate', 'FailLate')"
    query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('KdrFailLate', 'NOT REMOVE~=\"ALL\"', $late)"
fi

# A new package code (the summary's revision number); msibuild -s writes the
# subject, author and template too, as they were.
summary() { msiinfo suminfo "$msi" | sed -n "s/^$1: //p"; }
msibuild "$msi" -s "$(summary Subject)" "$(summary Author)" "$(summary Template)" "$(new_guid)"

mkdir -p "$(dirname "$output")"
mv "$msi" "$output"
