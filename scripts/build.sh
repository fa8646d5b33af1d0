#!/usr/bin/env bash
# build.sh [BUILD_TYPE] [BUILD_DIR]: configures (once) and builds with Ninja.
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-Release}"
dir="${2:-build}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$dir" -j "$(nproc)"
