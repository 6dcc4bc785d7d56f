#!/bin/bash
# One fuzzer's test (ctest's fuzz.<name>): runs every regression input and
# every corpus file once, then fuzzes for a bounded time on a copy of the
# corpus in the build tree (the source tree is never written).
#
#   run-fuzzer.sh <fuzzer program> <tests/fuzz directory> <name> <work directory>
#
# KDR_FUZZ_SECONDS sets the fuzzing time (default 20; 0 runs the inputs only).
# A crash leaves its input in the work directory; the message names it.
set -euo pipefail

fuzzer=$1 fuzz_dir=$2 name=$3 work=$4
seconds=${KDR_FUZZ_SECONDS:-20}
corpus=$fuzz_dir/corpus/$name
regressions=$fuzz_dir/regressions/$name

# Checked-in inputs: every file but the folder's .gitkeep and README.
inputs=()
for dir in "$regressions" "$corpus"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do
        case $(basename "$file") in .gitkeep | README*) continue ;; esac
        inputs+=("$file")
    done < <(find "$dir" -maxdepth 1 -type f -print0 | sort -z)
done

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"

failed() {
    echo "fuzz.$name: FAILED. The input that failed is named above (a crash-* file in $work/artifacts"
    echo "when fuzzing found it). Fix the product, then keep the input as a regression:"
    echo "  cp <input> $regressions/<short-name>"
    exit 1
}

common=(-artifact_prefix="$work/artifacts/" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

if [ ${#inputs[@]} -gt 0 ]; then
    echo "fuzz.$name: ${#inputs[@]} checked-in inputs"
    "$fuzzer" "${common[@]}" "${inputs[@]}" || failed
fi

if [ "$seconds" -gt 0 ]; then
    for file in "${inputs[@]}"; do
        case $file in "$corpus"/*) cp "$file" corpus/ ;; esac
    done
    echo "fuzz.$name: fuzzing for $seconds s"
    "$fuzzer" "${common[@]}" -max_total_time="$seconds" corpus || failed
fi
