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

# Counts one run's tests from the JUnit file ctest wrote (--output-junit) and
# prints "tests failures skipped". A test skipped by its own word (its skip
# code or message) or disabled is skipped; one ctest could not run at all
# (its program missing) failed, as ctest itself counts it.
junit_counts() {
    python3 - "$1" <<'EOF_PY'
import sys
import xml.etree.ElementTree as ET

tests = failures = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    tests += 1
    status = case.get("status")
    skip = case.find("skipped")
    reason = skip.get("message", "") if skip is not None else ""
    if status == "disabled" or (status == "notrun" and reason.startswith("SKIP_")):
        skipped += 1
    elif status != "run":
        failures += 1
print(tests, failures, skipped)
EOF_PY
}

count_tests() {
    counts=$(junit_counts "$1") || return 1
    read -r all bad skipped <<EOF_COUNTS
$counts
EOF_COUNTS
    [ -n "$skipped" ] || return 1
    ran=$((all - bad - skipped))
    passed=$((passed + ran))
    failed=$((failed + bad))
    summary="$summary $2 $ran/$all"
    if [ "$skipped" -gt 0 ]; then
        summary="$summary ($skipped skipped)"
    fi
    summary="$summary;"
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
    junit=$logs/$preset.xml
    rm -f "$junit"
    { ctest --preset "$preset" --output-junit "$junit"; echo $? > "$logs/$preset.status"; } 2>&1 |
        tee "$logs/$preset.log"
    before=$failed
    if [ ! -s "$junit" ] || ! count_tests "$junit" "$preset"; then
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
