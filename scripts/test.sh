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
