#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Release into build/ and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh Release build
exec build/kestil "$@"
