#!/usr/bin/env bash
# verify_db against md5sum over the files it hashes (the completed chunks, the index map and the
# PTables), warm cache, median of five runs each; then verify_db's speed-up on 1..N cores.
#
#   bench/verify_db.sh [DATA_DIR]     (default /work/benchdata/verify_db, generated when missing)
#
# The database: 6 completed chunks of 256 MiB, a last chunk 40 % full, three 100 MiB PTables.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/work/benchdata/verify_db}"
build="$root/build"
runs=5

"$root/scripts/build" "$build" >/dev/null 2>&1
cli="$build/vantry-cli"
if [ ! -f "$data/index/indexmap" ]; then
  echo "generating $data" >&2
  "$build/bench/make_db" "$data" >/dev/null
fi

hashed=()
chunks=("$data"/chunk-*)
for ((i = 0; i < ${#chunks[@]} - 1; i++)); do hashed+=("${chunks[$i]}"); done
hashed+=("$data/index/indexmap")
for f in $(tail -n +5 "$data/index/indexmap" | cut -d, -f3); do hashed+=("$data/index/$f"); done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat "$data"/chunk-* "$data"/index/* >/dev/null  # warm the page cache

# Median wall time in seconds of running "$@" $runs times.
median() {
  local times=() t0 t1
  for ((r = 0; r < runs; r++)); do
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    times+=("$(awk "BEGIN { print $t1 - $t0 }")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

div() { awk "BEGIN { print $1 / $2 }"; }
verify() { (cd "$work" && "$@" "$cli" admin verify_db -databasepath "$data"); }

cores=$(nproc)
bytes=$(du -cb "${hashed[@]}" | tail -1 | cut -f1)
echo "hashed: ${#hashed[@]} files, $((bytes / 1048576)) MiB; cores: $cores"

md5=$(median md5sum "${hashed[@]}")
full=$(median verify)
printf 'md5sum            %.3f s\n' "$md5"
printf 'verify_db         %.3f s   ratio to md5sum: %.3f (target <= 1.1)\n' "$full" "$(div "$full" "$md5")"

max=$((${#chunks[@]} - 1))
[ "$cores" -lt "$max" ] && max=$cores
one=""
for ((n = 1; n <= max; n++)); do
  t=$(median verify taskset -c "0-$((n - 1))")
  [ -z "$one" ] && one=$t
  speedup=$(div "$one" "$t")
  printf 'verify_db %d core%s %.3f s   speed-up: %.2f = %.2f x N   ratio to md5sum: %.3f\n' \
    "$n" "$([ "$n" = 1 ] && echo ' ' || echo s)" "$t" "$speedup" "$(div "$speedup" "$n")" \
    "$(div "$t" "$md5")"
done
