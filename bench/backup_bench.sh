#!/usr/bin/env bash
# Times local backups and restores against the usual tools on the same tree, warm cache, median of
# five runs, and prints the ratios:
#   full backup to a new directory      vs  cp -r + sync
#   differential backup, nothing new    vs  rsync -a --checksum (a second, up-to-date copy)
#   differential, one completed chunk   vs  rsync -a --checksum (only that chunk may be copied)
#   restore                             vs  cp -r + sync of the backup
#
#   bench/backup_bench.sh [WORKDIR]   (default /work/benchdata-backup; needs about 9 GB there)
# The database is written once by build/bench/make_db into WORKDIR/db.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="${VANTRY_CLI:-$root/build/vantry-cli}"
make_db="${MAKE_DB:-$root/build/bench/make_db}"
work="${1:-/work/benchdata-backup}"
runs="${RUNS:-5}"
command -v rsync >/dev/null || { echo "rsync is needed as the differential peer" >&2; exit 1; }
mkdir -p "$work"
cd "$work"
[ -d db ] || "$make_db" db >/dev/null
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

now() { date +%s.%N; }
# median of the numbers on standard input
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
# time_of SETUP COMMAND: runs SETUP (untimed), then times COMMAND, RUNS times; prints the median.
time_of() {
  local setup="$1" cmd="$2" i t0 t1
  for ((i = 0; i < runs; i++)); do
    eval "$setup"
    t0=$(now)
    eval "$cmd"
    t1=$(now)
    awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }'
  done | median
}
warm() { cat db/*.* db/index/* bk/*.* bk/index/* >/dev/null 2>&1 || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
report() { printf '%-44s %8.3f s  %-26s %8.3f s  ratio %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"; }

sync
warm
# Full backup to a new directory.
full=$(time_of 'rm -rf bk; sync; warm' '"$cli" admin backup -databasesource db -databasedestination bk -y >/dev/null')
cp_full=$(time_of 'rm -rf cp; sync; warm' 'cp -r db cp && sync')
report "full backup (progress to /dev/null)" "$full" "cp -r + sync" "$cp_full"

# Differential backup with nothing changed, against an up-to-date copy.
rm -rf cp && cp -r db cp && sync
diff_none=$(time_of 'warm' '"$cli" admin backup -databasesource db -databasedestination bk -differential -y >/dev/null')
rsync_none=$(time_of 'warm; cat cp/*.* cp/index/* >/dev/null' 'rsync -a --checksum db/ cp/')
report "differential, nothing changed" "$diff_none" "rsync -a --checksum" "$rsync_none"

# Differential backup after one completed chunk changed (its footer hash, as after a scavenge).
chunk=db/chunk-000002.000000
flip() { printf '\x5a' | dd of="$chunk" bs=1 seek=$(( $(stat -c %s "$chunk") - 1 )) conv=notrunc status=none; }
cp "$chunk" "$work/chunk.orig"
restore_chunk() { cp "$work/chunk.orig" "$chunk"; }
"$cli" admin backup -databasesource db -databasedestination bk -differential -y >/dev/null
copied=$(flip; "$cli" admin backup -databasesource db -databasedestination bk -differential -y | tr '\r' '\n' |
  grep -aE '\((updated|new)\)' | sed 's/\x1b\[[0-9;]*m//g' || true)
restore_chunk
diff_one=$(time_of 'restore_chunk; "$cli" admin backup -databasesource db -databasedestination bk -differential -y >/dev/null; flip; warm' \
  '"$cli" admin backup -databasesource db -databasedestination bk -differential -y >/dev/null')
rsync_one=$(time_of 'restore_chunk; rsync -a --checksum db/ cp/; flip; warm; cat cp/*.* cp/index/* >/dev/null' 'rsync -a --checksum db/ cp/')
restore_chunk
report "differential, one completed chunk changed" "$diff_one" "rsync -a --checksum" "$rsync_one"
echo "  files copied by it:"
printf '%s\n' "$copied" | sed 's/^/    /'

# Restore of the backup.
"$cli" admin backup -databasesource db -databasedestination bk -differential -y >/dev/null
restore=$(time_of 'rm -rf r; sync; warm' '"$cli" admin restore -databasesource r -databasedestination bk -y >/dev/null')
cp_restore=$(time_of 'rm -rf cpr; sync; warm' 'cp -r bk cpr && sync')
report "restore (progress to /dev/null)" "$restore" "cp -r + sync of the backup" "$cp_restore"
rm -rf r cpr cp "$work/chunk.orig"
