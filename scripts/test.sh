#!/bin/sh
# Installs what is needed, builds everything and runs every test: the plain
# build, then the unit and robustness suites again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests built without the tooling, then
# the Windows build under Wine. Each build has its own folder
# (CMakePresets.json); the last line is the verdict over all of them, and the
# exit status is non-zero when any step failed.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
summary=

# ctest's own closing line: "NN% tests passed, F tests failed out of T".
count_tests() {
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n1)
    if [ -z "$line" ]; then
        return 1
    fi
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    all=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
    passed=$((passed + all - bad))
    failed=$((failed + bad))
    summary="$summary $2 $((all - bad))/$all;"
}

# Configures, builds and (unless told "build-only") tests one preset.
run_preset() {
    preset=$1
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; }; then
        failed=$((failed + 1))
        summary="$summary $preset: build failed;"
        return
    fi
    if [ "${2:-}" = build-only ]; then
        summary="$summary $preset built;"
        return
    fi
    run_tests "$preset"
}

# Runs one preset's tests and counts them into the verdict.
run_tests() {
    preset=$1
    { ctest --preset "$preset"; echo $? > "$logs/$preset.status"; } 2>&1 | tee "$logs/$preset.log"
    before=$failed
    if ! count_tests "$logs/$preset.log" "$preset"; then
        failed=$((failed + 1))
        summary="$summary $preset: ctest gave no result;"
    elif [ "$(cat "$logs/$preset.status")" -ne 0 ] && [ "$failed" -eq "$before" ]; then
        failed=$((failed + 1))
        summary="$summary $preset: ctest failed;"
    fi
}

run_preset dev
run_preset asan
# The tests build without the tooling (no stand-in): the certificate maker
# they need comes along on its own.
run_preset notools build-only
# The Windows zip, cross-built (scripts/windows.sh also builds its toolchain
# on a machine's first run) and tried under Wine against the dev build's
# stand-in.
if scripts/windows.sh; then
    run_tests windows
else
    failed=$((failed + 1))
    summary="$summary windows: build failed;"
fi

echo "Builds:$summary"
echo "Verdict: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
