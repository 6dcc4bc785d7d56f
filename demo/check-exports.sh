#!/bin/bash
# Checks that the demo package runs exactly the exports of kdrInstUtil.def:
# every export has a row in actions.list (the demo's sequence table, written
# by package/generate.py from package/actions.txt) and every row names an
# export.
#
#   demo/check-exports.sh [DEF_FILE [ACTIONS_LIST]]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
def=${1:-$here/../kdrInstUtil.def}
list=${2:-$here/actions.list}

# Names after the EXPORTS line, without ordinals or "=internal" aliases.
exports=$(awk '/^[ \t]*;/ { next }
               toupper($1) == "EXPORTS" { inside = 1; next }
               inside && NF { name = $1; sub(/[=@].*/, "", name); print name }' "$def" | sort)
actions=$(awk -F'|' '/^[ \t]*(#|$)/ { next }
                     { name = $1; gsub(/^[ \t]+|[ \t\r]+$/, "", name); print name }' "$list" | sort)

missing=$(comm -23 <(echo "$exports") <(echo "$actions") | sed '/^$/d')
extra=$(comm -13 <(echo "$exports") <(echo "$actions") | sed '/^$/d')
duplicates=$(echo "$actions" | sed '/^$/d' | uniq -d)
status=0
if [ -n "$missing" ]; then
    echo "check-exports: exported but not in $(basename "$list"):" $missing >&2
    status=1
fi
if [ -n "$extra" ]; then
    echo "check-exports: in $(basename "$list") but not exported:" $extra >&2
    status=1
fi
if [ -n "$duplicates" ]; then
    echo "check-exports: listed twice in $(basename "$list"):" $duplicates >&2
    status=1
fi
[ $status -ne 0 ] || echo "check-exports: the package runs all $(echo "$exports" | sed '/^$/d' | wc -l) exports"
exit $status
