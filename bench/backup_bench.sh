#!/usr/bin/env bash
# Local backups and restores against the usual tools on the same tree, in the same run, with a
# warm page cache and with a cold one; median of RUNS runs each (default 3), the two sides of a
# comparison taking turns. Prints both times, the ratio and its goal:
#   full backup to a new directory          vs  cp -r + sync                 <= 1.0 warm and cold
#   restore of that backup                  vs  cp -r + sync of the backup   <= 1.0 warm and cold
#   differential backup, nothing changed    vs  rsync -a --checksum onto an up-to-date copy
#                                                                            <= 1.5 warm, < 0.3 cold
#   differential, one completed chunk differs in the copy (its footer hash, as after a scavenge)
#                                           vs  rsync -a --checksum likewise (no goal)
# and the files each differential copied.
#
# Warm: every file of the database and of the copies is read once before each timed run. Cold:
# the page cache is dropped (sync; echo 3 > /proc/sys/vm/drop_caches) before each timed run. That
# takes root; where it is refused the script says so and times warm only. Dropping the cache slows
# whatever else runs on the machine for a moment.
#
#   bench/backup_bench.sh [DATA_DIR]   (default /work/benchdata-backup)
#
# The database (6 chunks of 256 MiB, a last chunk 40 % full, three 100 MiB PTables) is generated
# into DATA_DIR/db when missing; the copies, about 8 GB, go to a work directory beside it (same
# file system), removed at the end. VANTRY_CLI and MAKE_DB name prebuilt binaries; otherwise both
# are built in build/.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/.." && pwd)"
data="${1:-/work/benchdata-backup}"
runs="${RUNS:-3}"
fail() { echo "bench: $*" >&2; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive whole number, not '$runs'"

# rsync is the peer of the differential backups.
VANTRY_WITH_BENCH_TOOLS=1 "$root/scripts/deps"
command -v rsync >/dev/null || fail "rsync is missing (scripts/deps installs it with VANTRY_WITH_BENCH_TOOLS=1)"

mkdir -p "$data"
work="$(mktemp -d "$data/run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# shellcheck source-path=SCRIPTDIR source=bench_binaries.sh
source "$root/bench/bench_binaries.sh"
build_binaries
db="$data/db"
generate_db "$db"
# The private copy of the last chunk goes to the same file system as the rest.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
bk="$work/bk" copy="$work/cp"

drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }
if (drop_caches) 2>/dev/null; then
  modes=(warm cold)
  cache="warm and cold (page cache dropped before each cold run)"
else
  modes=(warm)
  cache="warm only: the page cache cannot be dropped here (writing /proc/sys/vm/drop_caches was refused)"
fi
warm() {
  local d dirs=("$db")
  for d in "$bk" "$copy"; do [ -d "$d" ] && dirs+=("$d"); done
  find "${dirs[@]}" -type f -exec cat {} + >/dev/null
}

# timed MODE SETUP COMMAND: runs SETUP, flushes, warms or drops the cache, then times COMMAND (its
# output in $work/COMMAND.log); prints the seconds.
timed() {
  local t0 t1
  $2
  sync
  if [ "$1" = cold ]; then drop_caches; else warm; fi
  t0=$EPOCHREALTIME
  $3 >"$work/$3.log" 2>&1 || { tail -n 20 "$work/$3.log" >&2; fail "$3 failed (a $1 run)"; }
  t1=$EPOCHREALTIME
  awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# compare NAME PEER GOAL_WARM GOAL_COLD SETUP COMMAND PEER_SETUP PEER_COMMAND: in each mode, RUNS
# turns of COMMAND and PEER_COMMAND, and a line with their medians, the ratio and the goal ("<= 1.0",
# "< 0.3", or "" for none).
compare() {
  local name=$1 peer=$2 goal mode i ours theirs ratio verdict
  for mode in "${modes[@]}"; do
    if [ "$mode" = warm ]; then goal=$3; else goal=$4; fi
    : >"$work/ours" && : >"$work/theirs"
    for ((i = 0; i < runs; i++)); do
      timed "$mode" "$5" "$6" >>"$work/ours"
      timed "$mode" "$7" "$8" >>"$work/theirs"
    done
    ours=$(median <"$work/ours")
    theirs=$(median <"$work/theirs")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')
    verdict="no goal"
    if [ -n "$goal" ]; then
      if awk -v a="$ours" -v b="$theirs" -v op="${goal% *}" -v g="${goal#* }" \
        'BEGIN { r = a / b; exit !(op == "<=" ? r <= g : r < g) }'; then
        verdict="goal $goal: met"
      else
        verdict="goal $goal: MISSED"
      fi
    fi
    printf '%-38s %-4s %8.3f s   %-26s %8.3f s   ratio %s   %s\n' "$name" "$mode" "$ours" "$peer" "$theirs" "$ratio" "$verdict"
  done
}
# copied LOG: the files that a backup's output says it copied.
copied() {
  tr '\r' '\n' <"$1" | sed 's/\x1b\[[0-9;]*m//g' | grep -aE '\((updated|new)\)$' | sed 's/^/    /' || echo "    none"
}

full_setup() { rm -rf "$bk"; }
full() { "$cli" admin backup -databasesource "$db" -databasedestination "$bk" -y; }
cp_full_setup() { rm -rf "$copy"; }
cp_full() { cp -r "$db" "$copy" && sync; }
nothing() { :; }
differential() { "$cli" admin backup -databasesource "$db" -databasedestination "$bk" -differential -y; }
rsync_differential() { rsync -a --checksum "$db/" "$copy/"; }
# The copies of a completed chunk, each with its last byte (the end of the footer hash) inverted.
chunk="$(cd "$db" && find . -maxdepth 1 -name 'chunk-*' | sort | sed -n '3s|^\./||p')"
[ -n "$chunk" ] || fail "$db has fewer than 3 chunk files"
invert_last_byte() {
  local b
  b=$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')
  # shellcheck disable=SC2059 # the format is the byte's octal escape
  printf "\\$(printf %03o $((b ^ 255)))" | dd of="$1" bs=1 seek=$(($(stat -c %s "$1") - 1)) conv=notrunc status=none
}
bk_chunk_changed() { invert_last_byte "$bk/$chunk"; }
cp_chunk_changed() { invert_last_byte "$copy/$chunk"; }
restore_setup() { rm -rf "$work/r"; }
restore() { "$cli" admin restore -databasesource "$work/r" -databasedestination "$bk" -y; }
cp_restore_setup() { rm -rf "$work/cpr"; }
cp_restore() { cp -r "$bk" "$work/cpr" && sync; }

echo "database: $db, $(du -sb "$db" | cut -f1) bytes in $(find "$db" -type f | wc -l) files; cores: $(nproc), load average $(cut -d" " -f1 /proc/loadavg)"
echo "binary: $cli; median of $runs runs, $cache"
compare "full backup" "cp -r + sync" "<= 1.0" "<= 1.0" full_setup full cp_full_setup cp_full

# The copy that rsync brings up to date has the attributes that -a keeps, so no run sets them.
rm -rf "$copy" && rsync -a "$db/" "$copy/"
compare "differential, nothing changed" "rsync -a --checksum" "<= 1.5" "< 0.3" \
  nothing differential nothing rsync_differential
echo "  files copied by it:"
copied "$work/differential.log"
compare "differential, one completed chunk" "rsync -a --checksum" "" "" \
  bk_chunk_changed differential cp_chunk_changed rsync_differential
echo "  files copied by it ($chunk differed):"
copied "$work/differential.log"

rm -rf "$copy"
compare "restore" "cp -r + sync of the backup" "<= 1.0" "<= 1.0" restore_setup restore cp_restore_setup cp_restore
