#!/bin/bash
# The demo: builds kdrInstUtil.dll and the demo installation package, then
# runs the product's whole life under msiexec in a fresh Wine prefix (install
# 1.0.0, major upgrade to 2.0.0, repair, an upgrade to 3.0.0 that fails late
# and is rolled back, removal) and shows after each step what every custom
# action returned, the install-log lines it wrote, what changed on disk and in
# the registry, and that no password leaked. demo/lifecycle.sh does the runs.
#
#   scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

section() { printf '\n=== %s\n' "$*"; }

section "Dependencies"
bash scripts/install-deps.sh
echo "all installed"

section "Build"
cmake --preset mingw >/dev/null
# e2e_package brings the DLL and everything else the package carries; the
# rest are the stand-ins of the programs around the product.
cmake --build build -j"$(nproc)" --target e2e_package kdrFailLate lingerer kdrtestodbc setupstandin msdesetup \
    msdesqlcmd testservice kdrtestsetup
# A package that does not run exactly the exports still shows what it runs,
# but the demo fails at the end.
exports_match=1
bash demo/check-exports.sh || exports_match=0

status=0
bash demo/lifecycle.sh build build/demo || status=1
if [ $exports_match -eq 0 ]; then
    echo "FAILED: demo/actions.list does not match the exports of kdrInstUtil.def (see the Build section)"
    status=1
fi
exit $status
