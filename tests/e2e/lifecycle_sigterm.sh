#!/usr/bin/env bash
# The orderly shutdown on SIGTERM, end to end (tests/e2e/lifecycle_sigterm.test.mjs), run
# against the given program.
#
# usage: tests/e2e/lifecycle_sigterm.sh path/to/kestil
set -euo pipefail

bin="${1:?usage: $0 path/to/kestil}"
KESTIL_BIN="$bin" exec node --test "$(dirname "$0")/lifecycle_sigterm.test.mjs"
