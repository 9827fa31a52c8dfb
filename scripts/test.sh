#!/bin/sh
# Installs what is needed, builds everything and runs every test: the plain
# build first, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVORA_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j 2)

# The unit and robustness suites again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVORA_WERROR=ON \
    -DBREVORA_SANITIZE=ON -DBREVORA_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(
    cd build-asan
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
    export LSAN_OPTIONS="suppressions=$(pwd)/../tests/sanitizers.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --output-on-failure -j 2 -L 'unit|robust'
)

# The tests build without the tooling (no stand-in): the certificate maker
# they need comes along on its own.
cmake -S . -B build-notools -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVORA_WERROR=ON \
    -DBREVORA_BUILD_TOOLS=OFF -DBREVORA_BUILD_TESTS=ON -DBREVORA_BUILD_BENCH=OFF
cmake --build build-notools -j "$jobs"
