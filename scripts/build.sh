#!/bin/sh
# Installs the dependencies, then configures and builds into ./build (or $1).
set -e
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
shift 2>/dev/null || true
scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$BUILD_DIR" -j"$(nproc)"
