#!/usr/bin/env bash
# build.sh [BUILD_TYPE] [BUILD_DIR] [TARGET...]: builds the page (ui/ -> ui/build) when its
# sources are newer than the last page build, then configures (once) and builds with Ninja:
# the TARGETs only when some are named (run.sh builds the program alone), else everything,
# the test suites included. The page is embedded into the executable, so it is built first.
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-Release}"
dir="${2:-build}"
targets=()
for target in "${@:3}"; do targets+=(--target "$target"); done

page_stale() {
  [ -f ui/build/index.html ] || return 0
  [ -n "$(find ui/src ui/static ui/package.json ui/package-lock.json ui/svelte.config.js ui/vite.config.ts \
            -newer ui/build/index.html -print -quit)" ]
}
if page_stale; then
  scripts/ui-deps.sh
  echo "[build] page: npm run build in ui/"
  (cd ui && npm run build --silent >/dev/null)
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
