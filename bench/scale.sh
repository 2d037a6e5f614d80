#!/usr/bin/env bash
# db_stats and scan_broken_linktos as the number of streams grows: the database of
# bench/db_stats.sh with 100,000 streams against one with 7.4 million distinct streams (made with
# -streams 10000000), warm cache, 1 MiB reads, median of three runs each, each run in turn with
# the yardstick's (the same walk and tallies without reports, at the same threads). Prints the
# time per GB on each database and their ratio, the ratio to the yardstick, db_stats' p=4/p=1
# ratio on the large one, the peak resident memory per distinct stream (db_stats at every
# parallelism from 1 to 16, scan_broken_linktos), and the peer: GNU sort of the large database's
# stream_count rows (shuffled once), as an operator would order them. Then a database of long
# names (about 290,000 distinct streams of 1000-byte names):
# db_stats' time and peak resident memory at every parallelism, which its reports must not
# multiply.
#
#   bench/scale.sh [DATA_DIR]     (default /work/benchdata-stats; databases generated when missing)
set -euo pipefail
source "$(dirname "$0")/offline_scan_common.sh"
runs=3

small="$(database 100000)"
large="$data/scale-10000000"
if [ ! -f "$large/index/indexmap" ]; then
  echo "generating $large" >&2
  "$build/bench/make_db" -uuidnames -streams 10000000 -chunks 12 -eventtypes 31 -linkpercent 5 -otherpercent 5 \
    -eventbytes 60 -ptables 1 -ptablebytes 1048576 "$large" >/dev/null
fi

gb() { du -cb "$1"/chunk-* | tail -1 | awk '{ print $1 / 1e9 }'; }
# The distinct streams of a database, from db_stats' summary line.
streams() {
  rm -rf "${work:?}"/*
  (cd "$work" && "$cli" admin db_stats -databasepath "$1" -maxparallelism 8) | sed -n 's/.*Processed [0-9]* events in \([0-9]*\) streams.*/\1/p'
}
# Peak resident memory in bytes of one run of "$@" in an empty working directory.
peak() {
  rm -rf "${work:?}"/*
  (cd "$work" && /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ print $1 * 1024 }')
}

small_gb=$(gb "$small")
large_gb=$(gb "$large")
small_streams=$(streams "$small")
large_streams=$(streams "$large")
cat "$small"/chunk-* "$large"/chunk-* >/dev/null
echo "cores: $(nproc); load average before: $(load)"
printf 'small: %s (%.2f GB, %d streams)\nlarge: %s (%.2f GB, %d streams)\n' \
  "$small" "$small_gb" "$small_streams" "$large" "$large_gb" "$large_streams"

stats() { "$cli" admin db_stats -databasepath "$1" -maxparallelism "$2" -readbuffersize 1048576; }
scan() { "$cli" admin scan_broken_linktos -databasepath "$1" -readbuffersize 1048576; }
for p in 1 4 8; do
  read -r s small_walk <<<"$(alternate "stats $small $p" "walk $small $p")"
  read -r l large_walk <<<"$(alternate "stats $large $p" "walk $large $p")"
  [ $p = 1 ] && large1=$l
  [ $p = 4 ] && large4=$l
  printf 'db_stats -maxparallelism %d   small %6.2f s (%.3f s/GB, %.2f x the yardstick)   large %6.2f s (%.3f s/GB, %.2f x the yardstick)   cost per GB large/small %.2f (target <= 1.5)\n' \
    $p "$s" "$(div "$s" "$small_gb")" "$(div "$s" "$small_walk")" "$l" "$(div "$l" "$large_gb")" \
    "$(div "$l" "$large_walk")" "$(div "$(div "$l" "$large_gb")" "$(div "$s" "$small_gb")")"
done
printf 'db_stats large p=4 / p=1: %.2f (target <= 0.3)\n' "$(div "$large4" "$large1")"
for p in 1 2 4 8 16; do
  bytes=$(peak "$cli" admin db_stats -databasepath "$large" -maxparallelism $p -readbuffersize 1048576)
  printf 'db_stats -maxparallelism %-2d peak resident memory %5.0f MB, %.0f bytes per distinct stream (target <= 120)\n' \
    $p "$(div "$bytes" 1e6)" "$(div "$bytes" "$large_streams")"
done

read -r s small_walk <<<"$(alternate "scan $small" "walk $small 1")"
read -r l large_walk <<<"$(alternate "scan $large" "walk $large 1")"
printf 'scan_broken_linktos   small %6.2f s (%.3f s/GB, %.2f x the yardstick -t 1, target <= 1.1)   large %6.2f s (%.3f s/GB, %.2f x the yardstick -t 1)   cost per GB large/small %.2f (target <= 1.2)\n' \
  "$s" "$(div "$s" "$small_gb")" "$(div "$s" "$small_walk")" "$l" "$(div "$l" "$large_gb")" "$(div "$l" "$large_walk")" \
  "$(div "$(div "$l" "$large_gb")" "$(div "$s" "$small_gb")")"
bytes=$(peak "$cli" admin scan_broken_linktos -databasepath "$large" -readbuffersize 1048576)
printf 'scan_broken_linktos peak resident memory %.0f MB, %.0f bytes per distinct stream (target <= 100)\n' \
  "$(div "$bytes" 1e6)" "$(div "$bytes" "$large_streams")"

# The peer: the stream_count rows of the large database, shuffled once and kept beside it.
rows="$data/scale-10000000-stream_count-rows.csv"
if [ ! -f "$rows" ]; then
  rm -rf "${work:?}"/*
  (cd "$work" && "$cli" admin db_stats -databasepath "$large" -maxparallelism 8 >/dev/null)
  tail -n +2 "$work"/stream_count-*.csv | shuf --random-source=<(yes) >"$rows"
fi
sort_s=$(median env LC_ALL=C sort --parallel=4 -S 2G -t, -k2,2nr -k1,1 -o /dev/null "$rows")
printf 'GNU sort --parallel=4 of the %d stream_count rows: %.2f s; db_stats -maxparallelism 4 on the large database: %.2f s (target: shorter)\n' \
  "$large_streams" "$sort_s" "$large4"

long="$data/longnames-300000"
if [ ! -f "$long/index/indexmap" ]; then
  echo "generating $long" >&2
  "$build/bench/make_db" -uuidnames -namebytes 1000 -streams 300000 -chunks 4 -eventtypes 31 -linkpercent 5 \
    -otherpercent 5 -eventbytes 60 -ptables 1 -ptablebytes 1048576 "$long" >/dev/null
fi
cat "$long"/chunk-* >/dev/null
long_streams=$(streams "$long")
long_first=0
for p in 1 2 4 8 16; do
  t=$(median "$cli" admin db_stats -databasepath "$long" -maxparallelism $p)
  bytes=$(peak "$cli" admin db_stats -databasepath "$long" -maxparallelism $p)
  [ $p = 1 ] && long_first=$bytes
  printf 'db_stats -maxparallelism %-2d on %d streams of 1000-byte names: %6.2f s, peak resident memory %5.0f MB (%+.0f MB against p=1)\n' \
    $p "$long_streams" "$t" "$(div "$bytes" 1e6)" "$(div "$((bytes - long_first))" 1e6)"
done
echo "load average after: $(load)"
