#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh Release build
cd build
ctest --output-on-failure -j "$(nproc)"
