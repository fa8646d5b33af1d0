#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program (Release, into build/) and starts it.
# Only the program and what it runs are built; ./test.sh builds the test suites.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh Release build kestil
exec build/kestil "$@"
