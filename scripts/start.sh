#!/bin/sh
# Installs what is needed, builds Brevora (the release preset, in
# build-release/) and starts it.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset release
cmake --build --preset release --target brevora -j "$(nproc 2>/dev/null || echo 2)"
exec build-release/brevora "$@"
