#!/bin/bash
# The test suite: builds the DLL, the stand-ins and the test programs, then
# runs every test with ctest (test programs run under Wine, see
# tests/harness/wine-run.sh). Exits non-zero when a test fails.
#
#   scripts/test.sh [extra ctest arguments, e.g. -R DemoPackage]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake --preset mingw
cmake --build build -j"$(nproc)"

# The tests' wineserver and Xvfb are started on first use; end them however
# the run ends.
trap 'status=$?; "$root/tests/harness/wine-run.sh" "$root/build" --stop || true; exit $status' EXIT
# A new prefix takes a while to set up; do it before ctest lists the tests.
"$root/tests/harness/wine-run.sh" "$root/build" --prepare
cd build
ctest --output-on-failure "$@"
