#!/usr/bin/env bash
# What a user waits for after adding a folder of photographs: the running program (serve mode,
# a fresh data directory) is sent `add_folder`, and the clock stops when thumbs.db holds a full
# thumbnail (rev >= 2) for every photo. Beside it, in the same run, vipsthumbnail makes the same
# 256-pixel quality-80 thumbnails of the same files with the same parallelism (as many processes
# as the program has thumbnail workers). Both sides start from a warm page cache; the rounds
# alternate the sides and the best and median of each are printed with their ratio.
#
#   bench/add-folder/run.sh [--folder DIR] [--kind mixed|progressive|baseline] [--count N] [--rounds R] [--jobs J]
#
# Without --folder, N (default 300) photographs made from the real ones that Debian's wallpaper
# packages install in /usr/share/backgrounds (apt-get install ukui-wallpapers
# lomiri-wallpapers-20.04) are laid out once in /tmp/kestil-bench-add-folder[-KIND]-N: with --kind
# mixed (the default) copies of them as they are, progressive and baseline alike; progressive,
# each re-encoded progressive (cjpeg with its default scans, other sampling factors and restart
# intervals, or ImageMagick's -interlace Plane, in turn); baseline, each made baseline without loss
# (jpegtran). Build first: scripts/build.sh Release build. Needs curl, sqlite3, vipsthumbnail
# (libvips-tools) and, for the progressive and baseline kinds, cjpeg, djpeg and jpegtran
# (libjpeg-turbo-progs).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
program="${KESTIL_BIN:-$repo/build/kestil}"
folder="" kind=mixed count="" rounds=3
jobs=$(( $(nproc) > 3 ? $(nproc) - 2 : 1 ))  # the thumbnail service's default worker count
while [ $# -gt 0 ]; do
  case "$1" in
    --folder) folder="$2"; shift 2 ;;
    --kind) kind="$2"; shift 2 ;;
    --count) count="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: $0 [--folder DIR] [--kind mixed|progressive|baseline] [--count N] [--rounds R] [--jobs J]" >&2; exit 2 ;;
  esac
done
case "$kind" in
  mixed) count="${count:-300}" ;;
  progressive) count="${count:-87}" ;;
  baseline) count="${count:-213}" ;;
  *) echo "--kind is mixed, progressive or baseline" >&2; exit 2 ;;
esac
for tool in curl sqlite3 vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 2; }
done
[ -x "$program" ] || { echo "$program not found: build first" >&2; exit 2; }

# One photograph of the folder from `source`: as it is, re-encoded progressive (the variant
# chosen by `turn`), or made baseline without loss.
lay_out_photo() {
  local source="$1" out="$2" turn="$3"
  case "$kind" in
    mixed) cp "$source" "$out" ;;
    baseline) jpegtran -copy all -optimize -outfile "$out" "$source" ;;
    progressive)
      case $((turn % 5)) in
        0) djpeg -pnm "$source" | cjpeg -quality 95 -progressive -outfile "$out" ;;
        1) djpeg -pnm "$source" | cjpeg -quality 97 -progressive -sample 1x1 -outfile "$out" ;;
        2) djpeg -pnm "$source" | cjpeg -quality 94 -progressive -sample 2x1 -outfile "$out" ;;
        3) djpeg -pnm "$source" | convert ppm:- -interlace Plane -quality 95 "$out" ;;
        4) djpeg -pnm "$source" | cjpeg -quality 95 -progressive -optimize -restart 1 -outfile "$out" ;;
      esac ;;
  esac
}

if [ -z "$folder" ]; then
  folder="/tmp/kestil-bench-add-folder-$count"
  [ "$kind" = mixed ] || folder="/tmp/kestil-bench-add-folder-$kind-$count"
  if [ ! -d "$folder" ]; then
    mapfile -t sources < <(find /usr/share/backgrounds -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
    if [ "${#sources[@]}" -eq 0 ]; then
      echo "no photographs in /usr/share/backgrounds: apt-get install ukui-wallpapers lomiri-wallpapers-20.04, or pass --folder" >&2
      exit 2
    fi
    rm -rf "$folder.part"
    mkdir -p "$folder.part"
    for ((i = 0; i < count; i++)); do
      lay_out_photo "${sources[i % ${#sources[@]}]}" "$(printf '%s/IMG_%04d.jpg' "$folder.part" "$i")" \
        $((i / ${#sources[@]}))
    done
    mv "$folder.part" "$folder"
  fi
fi
folder="$(cd "$folder" && pwd)"
mapfile -t files < <(find "$folder" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
n=${#files[@]}
[ "$n" -gt 0 ] || { echo "no JPEG files in $folder" >&2; exit 2; }
echo "[report] $n photos in $folder ($(du -sm "$folder" | cut -f1) MB), $jobs thumbnail workers / vipsthumbnail processes"

work="$(mktemp -d /tmp/kestil-bench-add-folder-work-XXXXXX)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

warm() { cat "${files[@]}" >/dev/null; }
now() { date +%s.%N; }

# One round of the program: start it on a fresh data directory, add the folder, wait for the
# thumbnails. Prints the seconds from the request to the last thumbnail.
program_round() {
  local data="$work/data" log="$work/server.log" token="bench-token-add-folder"
  rm -rf "$data"
  mkdir -p "$data"
  ORMELA_LIB_DIR="$data" ORMELA_HTTP_TOKEN="$token" "$program" --serve-http=127.0.0.1:0 >"$log" 2>&1 &
  server=$!
  local url=""
  for _ in $(seq 1 400); do
    url="$(grep -o 'http://127.0.0.1:[0-9]*' "$log" | head -1 || true)"
    [ -n "$url" ] && break
    sleep 0.025
  done
  [ -n "$url" ] || { echo "the program did not start:" >&2; cat "$log" >&2; return 1; }
  # Let start-up settle (its own scans of an empty library, the thumbnail service).
  sleep 1
  warm
  local body start end stored=0
  body="$(printf '{"path":"%s"}' "$folder")"
  start="$(now)"
  curl -sf -X POST -H "X-Kestil-Token: $token" -H 'Content-Type: application/json' --data "$body" \
    "$url/__invoke/add_folder" >/dev/null
  while :; do
    stored="$(sqlite3 -readonly "file:$data/thumbs.db?mode=ro" 'SELECT COUNT(*) FROM thumb WHERE rev >= 2' 2>/dev/null || echo 0)"
    [ "${stored:-0}" -ge "$n" ] && break
    if ! kill -0 "$server" 2>/dev/null; then echo "the program ended:" >&2; cat "$log" >&2; return 1; fi
    awk -v s="$start" -v t="$(now)" 'BEGIN { exit !(t - s > 120) }' && { echo "timed out at $stored of $n" >&2; return 1; }
    sleep 0.01
  done
  end="$(now)"
  # The program's peak resident memory over the round, the figure the memory bound is about.
  awk '/^VmHWM:/ { printf "%.0f\n", $2 / 1024 }' "/proc/$server/status" >>"$work/peaks" || true
  kill "$server"
  wait "$server" 2>/dev/null || true
  server=""
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# One round of vipsthumbnail: the files in `jobs` slices, one process each.
vips_round() {
  local out="$work/vips"
  rm -rf "$out"
  mkdir -p "$out"
  warm
  local start end
  start="$(now)"
  printf '%s\n' "${files[@]}" | xargs -d '\n' -P "$jobs" -n "$(( (n + jobs - 1) / jobs ))" \
    vipsthumbnail --size 256 -o "$out/%s.jpg[Q=80]"
  end="$(now)"
  local made
  made=$(find "$out" -type f | wc -l)
  [ "$made" -eq "$n" ] || { echo "vipsthumbnail made $made of $n" >&2; return 1; }
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

ours=() theirs=()
for ((r = 1; r <= rounds; r++)); do
  o="$(program_round)"
  v="$(vips_round)"
  ours+=("$o")
  theirs+=("$v")
  echo "[report] round $r: add_folder to the last thumbnail $o s; vipsthumbnail $v s; ratio $(awk -v o="$o" -v v="$v" 'BEGIN { printf "%.2f", v / o }')"
done
stat() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { printf "%s %s", a[1], a[int((NR + 1) / 2)] }'; }
read -r ob om <<<"$(stat "${ours[@]}")"
read -r vb vm <<<"$(stat "${theirs[@]}")"
echo "[report] add_folder to the last thumbnail: best $ob s, median $om s ($(awk -v n="$n" -v t="$om" 'BEGIN { printf "%.1f", n / t }') photos/s)"
echo "[report] vipsthumbnail, $jobs processes: best $vb s, median $vm s"
echo "[report] speed against vipsthumbnail (its time / ours; above 1: faster): best $(awk -v o="$ob" -v v="$vb" 'BEGIN { printf "%.2f", v / o }'), median $(awk -v o="$om" -v v="$vm" 'BEGIN { printf "%.2f", v / o }')"
if [ -s "$work/peaks" ]; then
  echo "[report] the program's peak resident memory per round: $(sort -g "$work/peaks" | paste -sd ' ') MiB"
fi
