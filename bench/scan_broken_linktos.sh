#!/usr/bin/env bash
# admin scan_broken_linktos against the one-thread yardstick (the same walk with db_stats'
# tallies, without reports, timed in turn with the tool: median of five runs each, warm cache,
# the same 1 MiB reads) and against cat of the same chunk files.
#
#   bench/scan_broken_linktos.sh [DATA_DIR]     (default /work/benchdata-stats, generated when missing)
set -euo pipefail
source "$(dirname "$0")/offline_scan_common.sh"

db="$(database 100000)"
scan() { "$cli" admin scan_broken_linktos -databasepath "$db" -readbuffersize 1048576; }
echo "database: $db ($(du -cb "$db"/chunk-* | tail -1 | cut -f1) bytes of chunk files)"
echo "load average before: $(load)"
cat_s=$(peer "$db")
read -r scan_s walk_s <<<"$(alternate scan "walk $db 1")"
printf 'cat                  %.3f s\n' "$cat_s"
printf 'scan_broken_linktos  %.3f s   yardstick -t 1 %.3f s   ratio %.2f (target <= 1.1)   ratio to cat: %.2f\n' \
  "$scan_s" "$walk_s" "$(div "$scan_s" "$walk_s")" "$(div "$scan_s" "$cat_s")"
echo "load average after: $(load)"
