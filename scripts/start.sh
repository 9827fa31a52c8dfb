#!/bin/sh
# Installs what is needed, builds Brevora and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target brevora
exec build/brevora
