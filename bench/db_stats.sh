#!/usr/bin/env bash
# admin db_stats against cat of the same chunk files (warm cache, median of five runs each), at
# 1, 2 and 4 readers; then the peak resident memory on the database with 1,000,000 streams.
#
#   bench/db_stats.sh [DATA_DIR]     (default /work/benchdata-stats, generated when missing)
set -euo pipefail
source "$(dirname "$0")/offline_scan_common.sh"

db="$(database 100000)"
big="$(database 1000000)"
stats() { "$cli" admin db_stats -databasepath "$db" "$@"; }

echo "database: $db ($(du -cb "$db"/chunk-* | tail -1 | cut -f1) bytes of chunk files); cores: $(nproc)"
cat_s=$(peer "$db")
one=$(median stats -maxparallelism 1)
two=$(median stats -maxparallelism 2)
four=$(median stats -maxparallelism 4)
printf 'cat                       %.3f s\n' "$cat_s"
printf 'db_stats -maxparallelism 1 %.3f s   ratio to cat: %.2f (target <= 12)\n' "$one" "$(div "$one" "$cat_s")"
printf 'db_stats -maxparallelism 2 %.3f s   ratio to 1 reader: %.2f (target <= 0.6)\n' "$two" "$(div "$two" "$one")"
printf 'db_stats -maxparallelism 4 %.3f s   ratio to cat: %.2f (target <= 4)\n' "$four" "$(div "$four" "$cat_s")"

peak=0
for ((r = 0; r < 3; r++)); do
  rm -rf "${work:?}"/*
  kb=$(cd "$work" && /usr/bin/time -v "$cli" admin db_stats -databasepath "$big" -maxparallelism 4 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')
  [ "$kb" -gt "$peak" ] && peak=$kb
done
printf 'db_stats -maxparallelism 4 on %s: peak resident memory %.1f MiB (target <= 250)\n' \
  "$(basename "$big")" "$(div "$peak" 1024)"
