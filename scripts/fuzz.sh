#!/usr/bin/env bash
# fuzz.sh [SECONDS] [BUILD_DIR]: builds the libFuzzer targets with clang under AddressSanitizer
# and UBSan, then runs the edit reader's fuzzer for SECONDS (default 60) from the committed
# corpus. Not part of test.sh: its deterministic counterpart runs in ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
dir="${2:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTIL_SANITIZE=ON -DKESTIL_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" --target edit_reader_fuzzer
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp tests/fuzz/corpus/edit_reader/* "$work/"
"$dir/tests/fuzz/edit_reader_fuzzer" -max_total_time="$seconds" -max_len=4096 "$work"
