#!/usr/bin/env bash
# admin db_stats against the yardstick (the same walk and tallies without reports, timed in turn
# with the tool: median of five runs each, warm cache) at 1 and 4 threads with the same 1 MiB
# reads, and at one thread with the default 4 KiB ones; its ratio to cat of the same chunk files
# and from 1 to 2 readers; then the peak resident memory on the database with 1,000,000 streams.
#
#   bench/db_stats.sh [DATA_DIR]     (default /work/benchdata-stats, generated when missing)
set -euo pipefail
source "$(dirname "$0")/offline_scan_common.sh"

db="$(database 100000)"
big="$(database 1000000)"
stats() { "$cli" admin db_stats -databasepath "$db" -maxparallelism "$1" -readbuffersize "${2:-1048576}"; }

echo "database: $db ($(du -cb "$db"/chunk-* | tail -1 | cut -f1) bytes of chunk files); cores: $(nproc)"
echo "load average before: $(load)"
cat_s=$(peer "$db")
read -r one walk_one <<<"$(alternate "stats 1" "walk $db 1")"
read -r four walk_four <<<"$(alternate "stats 4" "walk $db 4")"
read -r small_reads walk_small_reads <<<"$(alternate "stats 1 4096" "walk $db 1 4096")"
two=$(median stats 2)
printf 'cat                        %.3f s\n' "$cat_s"
printf 'db_stats -maxparallelism 1 %.3f s   yardstick -t 1 %.3f s   ratio %.2f (target <= 1.1)   ratio to cat: %.2f\n' \
  "$one" "$walk_one" "$(div "$one" "$walk_one")" "$(div "$one" "$cat_s")"
printf 'db_stats -maxparallelism 2 %.3f s   ratio to 1 reader: %.2f (target <= 0.6)\n' "$two" "$(div "$two" "$one")"
printf 'db_stats -maxparallelism 4 %.3f s   yardstick -t 4 %.3f s   ratio %.2f (target <= 1.1)   ratio to cat: %.2f\n' \
  "$four" "$walk_four" "$(div "$four" "$walk_four")" "$(div "$four" "$cat_s")"
printf 'with 4 KiB reads: db_stats -maxparallelism 1 %.3f s   yardstick -t 1 -b 4096 %.3f s   ratio %.2f\n' \
  "$small_reads" "$walk_small_reads" "$(div "$small_reads" "$walk_small_reads")"

peak=0
for ((r = 0; r < 3; r++)); do
  rm -rf "${work:?}"/*
  kb=$(cd "$work" && /usr/bin/time -v "$cli" admin db_stats -databasepath "$big" -maxparallelism 4 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')
  [ "$kb" -gt "$peak" ] && peak=$kb
done
printf 'db_stats -maxparallelism 4 on %s: peak resident memory %.1f MiB (target <= 250)\n' \
  "$(basename "$big")" "$(div "$peak" 1024)"
echo "load average after: $(load)"
