#!/usr/bin/env bash
# admin scan_broken_linktos against cat of the same chunk files, warm cache, median of five runs.
#
#   bench/scan_broken_linktos.sh [DATA_DIR]     (default /work/benchdata-stats, generated when missing)
set -euo pipefail
source "$(dirname "$0")/offline_scan_common.sh"

db="$(database 100000)"
echo "database: $db ($(du -cb "$db"/chunk-* | tail -1 | cut -f1) bytes of chunk files)"
cat_s=$(peer "$db")
scan=$(median "$cli" admin scan_broken_linktos -databasepath "$db")
printf 'cat                  %.3f s\n' "$cat_s"
printf 'scan_broken_linktos  %.3f s   ratio to cat: %.2f (target <= 12)\n' "$scan" "$(div "$scan" "$cat_s")"
