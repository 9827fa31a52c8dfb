#!/bin/sh
# Builds the fuzzers with clang and runs each for a while against a scratch
# copy of its seeds, so nothing found is written into the repository.
#   fuzz/run.sh [seconds-per-target]        (default 20)
# The build goes to $FUZZ_BUILD_DIR (default build-fuzz at the repository
# root); crashing inputs are kept there under artifacts/. Exits non-zero when
# any target crashes, hangs, leaks or breaks an invariant.
set -eu

seconds=${1:-20}
case $seconds in
'' | *[!0-9]*)
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
    ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++}

generator=
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
timeout 600 cmake -S "$here" -B "$build" $generator -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
timeout 900 cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

artifacts=$build/artifacts
logs=$build/logs
mkdir -p "$artifacts" "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# Long enough for every seed; the short-link one stays far below
# MaxShortLinkLength since mutations seldom grow that far in a short run.
max_len() {
    case $1 in
    short_link) echo 4096 ;;
    status_line) echo 1024 ;;
    png) echo 65536 ;;
    location) echo 4096 ;;
    uri) echo 1024 ;;
    esac
}

failed=0
for target in short_link status_line png location uri; do
    corpus=$scratch/$target
    mkdir -p "$corpus"
    cp "$here/corpus/$target/"* "$corpus/"
    log=$logs/$target.log
    marker=$scratch/$target.started
    : >"$marker"
    echo "fuzz_$target: ${seconds}s"
    dict=
    [ ! -f "$here/$target.dict" ] || dict=-dict="$here/$target.dict"
    status=0
    # The outer timeout only guards against libFuzzer itself getting stuck;
    # -timeout catches a single slow input.
    timeout -k 10 $((seconds * 2 + 60)) "$build/fuzz_$target" \
        -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
        -malloc_limit_mb=512 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" ${dict:+"$dict"} "$corpus" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        failed=1
        echo "fuzz_$target FAILED (exit $status); log: $log" >&2
        grep -E 'INVARIANT BROKEN|ERROR: |SUMMARY: ' "$log" | head -n 5 >&2 || true
        find "$artifacts" -newer "$marker" -type f -name "$target-*" |
            sed "s|^|  input (rerun with $build/fuzz_$target INPUT): |" >&2
    else
        grep -E '^Done [0-9]+ runs' "$log" | sed "s/^/  /" || true
    fi
done
exit "$failed"
