#!/usr/bin/env bash
# run-suites.sh < LIST: runs the browser, window and end-to-end suites a few at a time.
# LIST holds one command a line (blank lines and # comments are passed over). Each suite starts
# its own programs in folders of its own, so suites share nothing and may run side by side, but
# for the screen and the mount table: lines that start with "serial:" (suites that read the screen,
# or mount disks while the fast index checks that the mount table stays unchanged) run one after
# another, in list order, as one lane beside the others. Each suite's output is printed whole when it ends, and a summary
# at the end; exits non-zero if any suite failed.
#
# KESTIL_SUITE_JOBS sets how many run at once (default: a quarter of the processors, at least 1);
# a suite still running after KESTIL_SUITE_LIMIT seconds (default 900) is ended and fails.
set -uo pipefail
cd "$(dirname "$0")/.."

cpus="$(nproc)"
jobs="${KESTIL_SUITE_JOBS:-$(( cpus / 4 > 1 ? cpus / 4 : 1 ))}"
limit="${KESTIL_SUITE_LIMIT:-900}"
logs="build/test-artifacts/suites"
rm -rf "$logs"
mkdir -p "$logs"

serial=()
others=()
while IFS= read -r line; do
  line="${line%%#*}"
  line="$(echo "$line" | sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//')"
  [ -n "$line" ] || continue
  case "$line" in
    serial:*) serial+=("$(echo "${line#serial:}" | sed -e 's/^[[:space:]]*//')") ;;
    *) others+=("$line") ;;
  esac
done

# One suite: its output to its own log, its exit code and time beside it.
run_one() {
  local n="$1" cmd="$2" start
  start="$(date +%s)"
  echo "\$ $cmd" > "$logs/$n.log"
  timeout --kill-after=30 "$limit" bash -c "$cmd" >> "$logs/$n.log" 2>&1
  echo "$? $(( $(date +%s) - start ))" > "$logs/$n.rc"
}

# Prints a finished suite's log once, with its outcome.
printed=()
report() {
  local n="$1" cmd rc secs
  [ -f "$logs/$n.rc" ] || return 0
  [ -z "${printed[$n]:-}" ] || return 0
  printed[$n]=1
  read -r rc secs < "$logs/$n.rc"
  cmd="$(head -n 1 "$logs/$n.log")"
  echo "=== ${cmd#\$ } (exit $rc, ${secs} s)"
  tail -n +2 "$logs/$n.log"
}

all=()
count=0
if [ "${#serial[@]}" -gt 0 ]; then
  # The serial lane: its suites one after another, each with its own log.
  first=$count
  for cmd in "${serial[@]}"; do all+=("$cmd"); count=$((count + 1)); done
  (
    for ((i = first; i < count; i++)); do run_one "$i" "${all[$i]}"; done
  ) &
  running=1
else
  running=0
fi

for cmd in "${others[@]}"; do
  all+=("$cmd")
  n=$count
  count=$((count + 1))
  while [ "$running" -ge "$jobs" ]; do
    wait -n
    running=$((running - 1))
    for ((i = 0; i < n; i++)); do report "$i"; done
  done
  run_one "$n" "$cmd" &
  running=$((running + 1))
done
wait
for ((i = 0; i < count; i++)); do report "$i"; done

failed=0
echo "=== suites: $count, $jobs at a time"
for ((i = 0; i < count; i++)); do
  read -r rc secs < "$logs/$i.rc" 2>/dev/null || { rc=1; secs=?; }
  if [ "$rc" != 0 ]; then
    failed=1
    echo "FAILED (exit $rc, ${secs} s): ${all[$i]}"
  fi
done
[ "$failed" = 0 ] && echo "all passed"
exit "$failed"
