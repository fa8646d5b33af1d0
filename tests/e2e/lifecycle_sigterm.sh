#!/usr/bin/env bash
# End-to-end check of the lifecycle through the loopback adapter: start in serve mode
# on a fresh data directory, report startup_ready as the page would, read the shutdown
# status, then send SIGTERM. The exit request must run the orderly shutdown (its timing
# lines appear) and the process must end with exit code 0 within a few seconds.
#
# usage: tests/e2e/lifecycle_sigterm.sh path/to/kestil
set -uo pipefail

bin="${1:?usage: $0 path/to/kestil}"
work="$(mktemp -d)"
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- stdout" >&2; cat "$work/out" >&2 2>/dev/null
    echo "--- stderr" >&2; cat "$work/err" >&2 2>/dev/null
    exit 1
}

# No display: serve mode. A data directory of our own; timing lines on.
unset DISPLAY WAYLAND_DISPLAY ORMELA_TEST_ROOT ORMELA_TEST_MEDIA_ROOT
export ORMELA_LIB_DIR="$work/data"
export ORMELA_SHUTDOWN_TIMING=

"$bin" --serve-http >"$work/out" 2>"$work/err" &
pid=$!

# The adapter prints one line: [startup] serving http://127.0.0.1:PORT/?token=TOKEN
line=""
for _ in $(seq 300); do
    line="$(grep -m1 '^\[startup\] serving http://127\.0\.0\.1:[0-9]*/?token=' "$work/out" || true)"
    [ -n "$line" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the program ended before serving"
    sleep 0.1
done
[ -n "$line" ] || fail "no serving line within 30 s"
url="${line#\[startup\] serving }"
base="${url%%/\?token=*}"
token="${url##*token=}"
token="${token%%[[:space:]]*}"

invoke() {
    curl -sS --max-time 10 -X POST -H "X-Kestil-Token: $token" -H 'Content-Type: application/json' \
        --data "${2:-{\}}" "$base/__invoke/$1"
}

reply="$(invoke startup_ready)" || fail "startup_ready could not be sent"
[ "$reply" = "null" ] || fail "startup_ready answered: $reply"

reply="$(invoke shutdown_status)" || fail "shutdown_status could not be sent"
[ "$reply" = '{"phase":"idle","message":null}' ] || fail "shutdown_status answered: $reply"

reply="$(invoke worker_pause_status)" || fail "worker_pause_status could not be sent"
case "$reply" in
    '{"revision":'*',"import":{"phase":"running"},"thumbnails":{"phase":"running"}}') ;;
    *) fail "worker_pause_status answered: $reply" ;;
esac

kill -TERM "$pid"
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "still running 10 s after SIGTERM"
wait "$pid"
code=$?
pid=""
[ "$code" -eq 0 ] || fail "exit code $code after SIGTERM"

for label in "signal" "scanner join" "metadata queue drain" "thumbnail writer and workers" "fast-index workers" "total"; do
    grep -q "^\[shutdown-timing\] $label: [0-9]* ms$" "$work/err" || fail "no timing line for \"$label\""
done
echo "ok: startup_ready, SIGTERM, orderly shutdown, exit code 0"
