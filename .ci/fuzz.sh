#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a minute from its seed corpus.
# Usage from the repository root: bash .ci/fuzz.sh   (FUZZ_SECONDS overrides the minute.)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_he3_decode fuzz_he3_roundtrip fuzz_unseal fuzz_strong_unseal fuzz_read_image fuzz_plain_bitmap fuzz_record)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUILLMARK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j1 --target "${targets[@]}"

artifacts="$build/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
    # The fuzzer adds to its corpus directory; work on a copy so the checkout stays clean.
    mkdir -p "$work/$target"
    if [ -d "$root/fuzz/corpus/$target" ]; then
        cp -R "$root/fuzz/corpus/$target/." "$work/$target/"
    fi
    echo "== $target (${seconds}s)"
    # libFuzzer exits non-zero on a crash, leak, timeout or out-of-memory; set -e stops the script there.
    # A reproducer is kept under build-fuzz/artifacts/.
    "$build/fuzz/$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1
done
echo "All fuzz targets ran clean."
