#!/usr/bin/env bash
# Runs the library view's scroll benchmark in the real window under Xvfb (not part of
# test.sh). Usage: bench/scroll/run.sh [items]   Build first: scripts/build.sh Release build
set -euo pipefail
cd "$(dirname "$0")"
exec xvfb-run -a -s "-screen 0 1600x1000x24" node scroll-bench.mjs "$@"
