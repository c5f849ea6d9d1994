#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a minute from its seed corpus, keeping what
# the runs find: inputs that reach new code are merged into fuzz/corpus/NAME, and the reproducer of a
# crash, leak, timeout or out-of-memory is copied there too before the script fails, so that the corpus
# replay under ctest holds it from then on. Commit what it adds.
# Usage from the repository root: bash .ci/fuzz.sh   (FUZZ_SECONDS overrides the minute.)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
# The list the fuzz build takes, from CMake itself.
mapfile -t targets < <(cmake -P "$root/fuzz/list_targets.cmake")
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets found in fuzz/targets.cmake" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUILLMARK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j1 --target "${targets[@]}"

artifacts="$build/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
    corpus="$root/fuzz/corpus/$target"
    found="$work/$target"
    mkdir -p "$corpus" "$found"
    rm -f "$artifacts/$target-"*
    echo "== $target (${seconds}s)"
    # New inputs go to the first folder, the seeds are read from the second and left as they are.
    status=0
    "$build/fuzz/$target" "$found" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1 || status=$?
    if [ "$status" -ne 0 ]; then
        # libFuzzer exits non-zero on a crash, leak, timeout or out-of-memory, with the input that did it
        # under build-fuzz/artifacts/.
        for reproducer in "$artifacts/$target-"*; do
            [ -e "$reproducer" ] || continue
            cp "$reproducer" "$corpus/"
            echo "$target failed: its reproducer is kept as fuzz/corpus/$target/$(basename "$reproducer")" >&2
        done
        exit "$status"
    fi
    # Only the inputs that add coverage join the corpus.
    "$build/fuzz/$target" -merge=1 "$corpus" "$found" -timeout=10 -rss_limit_mb=2048
done
echo "All fuzz targets ran clean."
