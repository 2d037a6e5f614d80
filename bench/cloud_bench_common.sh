# shellcheck shell=bash
# Shared by bench/s3_backup_bench and bench/azure_backup.sh (sourced): the arguments, the tools,
# the database, the timer with peak memory, the rounds in which the tool and its peers take turns,
# and the table of medians.
#
# Arguments of both scripts: [full|quick]
#   full (default): make_db's default shape, 6 completed 256 MiB chunks, a last chunk 40 % full and
#                   three 100 MiB PTables (2.19 GB in files, the last chunk's empty tail sparse),
#                   kept in DATA_DIR/db (shared with bench/backup_bench.sh, which makes the same)
#   quick:          2 completed 64 MiB chunks, a last chunk 40 % full, two 16 MiB PTables (235 MB),
#                   kept in DATA_DIR/db-quick
# Environment: RUNS (rounds, default 3), CONCURRENCY (default 5), DATA_DIR (default
# /work/benchdata-backup), VANTRY_CLI and MAKE_DB (prebuilt binaries; otherwise both are built in
# build/).
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "bench: $*" >&2; exit 1; }

size="${1:-full}"
runs="${RUNS:-3}"
concurrency="${CONCURRENCY:-5}"
data="${DATA_DIR:-/work/benchdata-backup}"
case "$size" in
  full | quick) ;;
  *) fail "the size is full or quick, not '$size'" ;;
esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive whole number, not '$runs'"
[[ "$concurrency" =~ ^[1-9][0-9]*$ ]] || fail "CONCURRENCY must be a positive whole number, not '$concurrency'"

# rclone, the peer, and GNU time come from Debian through the project's own installer.
VANTRY_WITH_BENCH_TOOLS=1 "$root/scripts/deps"
command -v rclone >/dev/null || fail "rclone is missing (scripts/deps installs it with VANTRY_WITH_BENCH_TOOLS=1)"
[ -x /usr/bin/time ] || fail "GNU time is missing (scripts/deps installs it with VANTRY_WITH_BENCH_TOOLS=1)"

work="$(mktemp -d "${TMPDIR:-/tmp}/vantry-cloud-bench.XXXXXX")"
service=""  # the store emulator started for this run, stopped at the end
cleanup() {
  if [ -n "$service" ]; then "$root/scripts/services" stop "$service" "$work/$service" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The peer's configuration lives here, never in the user's home.
export RCLONE_CONFIG="$work/rclone.conf"
: >"$RCLONE_CONFIG" && chmod 600 "$RCLONE_CONFIG"

# shellcheck source-path=SCRIPTDIR source=bench_binaries.sh
source "$root/bench/bench_binaries.sh"
build_binaries

# The database: real chunk files (records, footer hashes of the completed ones), checkpoints that
# point into the last chunk, PTables and an index map whose hashes hold, as a restore checks them.
if [ "$size" = full ]; then
  db="$data/db"
  generate_db "$db"
else
  db="$data/db-quick"
  generate_db "$db" -chunks 2 -chunkbytes 67108864 -ptables 2 -ptablebytes 16777216
fi
db_bytes=$(find "$db" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%.0f\n", n }')
db_files=$(find "$db" -type f | wc -l)

# has_leaf NAME: whether this build of the tool has the admin command NAME.
# The help ends with exit code 1, which pipefail would take for the pipeline's.
has_leaf() { grep -qE "^ +$1 " <<<"$("$cli" admin --help 2>&1 || true)"; }
# concurrency_flag NAME: the option of admin NAME that sets how many transfers run at once, as its
# help lists it (e.g. -uploadconcurrency), or nothing where the command has none.
concurrency_flag() { "$cli" admin "$1" --help 2>&1 | grep -oE -- '-[a-z]*concurrency' | head -n 1 || true; }
# with_concurrency NAME: the words, one a line, that give admin NAME the benchmark's concurrency,
# if it takes one (read them with mapfile).
with_concurrency() {
  local flag
  flag="$(concurrency_flag "$1")"
  [ -z "$flag" ] || printf '%s\n' "$flag" "$concurrency"
}

# flush_tree DIR: fsync of every file and directory under DIR. A peer's copy is made durable this
# way rather than with a bare `sync`, which would also count whatever other work on the machine
# left unwritten.
flush_tree() { find "$1" -exec sync {} +; }

# store_cpu: the CPU seconds (user and system) the store emulator's main thread has used so far.
# Node runs the requests' work there; its other threads only do some file and hash work.
store_cpu() {
  local pid stat
  pid=$(cat "$work/$service/pid")
  stat=$(cat "/proc/$pid/task/$pid/stat" 2>/dev/null) || { echo 0; return; }
  # The fields after the command name, whose parentheses may hold spaces: utime and stime are
  # the 12th and 13th.
  awk -v t="$(getconf CLK_TCK)" '{ printf "%.2f", ($12 + $13) / t }' <<<"${stat##*) }"
}

# timed NAME COMMAND...: runs COMMAND in $work/cwd-NAME (where a log file it writes stays apart),
# its output in $work/NAME.log; appends "SECONDS PEAK_KIB CPU_SECONDS STORE_CPU_SECONDS" to
# $work/NAME.runs. The peak is GNU time's maximum resident set, which for a shell covers the
# largest program it ran; the CPU time is the command's (children included), the store's is what
# the emulator's main thread used meanwhile: near the wall time, the emulator is what limits.
timed() {
  local name="$1" t0 t1 c0 c1 kib user sys
  shift
  mkdir -p "$work/cwd-$name"
  c0=$(store_cpu)
  t0=$EPOCHREALTIME
  (cd "$work/cwd-$name" && /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" </dev/null >"$work/$name.log" 2>&1) || {
    tail -n 20 "$work/$name.log" >&2
    fail "$name failed (the end of its output is above)"
  }
  t1=$EPOCHREALTIME
  c1=$(store_cpu)
  read -r kib user sys <"$work/rss"
  awk -v a="$t1" -v b="$t0" -v k="$kib" -v u="$user" -v s="$sys" -v c0="$c0" -v c1="$c1" \
    'BEGIN { printf "%.3f %d %.2f %.2f\n", a - b, k, u + s, c1 - c0 }' >>"$work/$name.runs"
}

# rounds STEP...: RUNS rounds; in each, every STEP (a function that prepares untimed and then calls
# timed) runs once, in turn, the order reversed in every other round so that neither side always
# goes first.
rounds() {
  local r s steps=("$@") order
  for ((r = 1; r <= runs; r++)); do
    order=("${steps[@]}")
    if ((r % 2 == 0)); then
      order=()
      for ((s = ${#steps[@]} - 1; s >= 0; s--)); do order+=("${steps[s]}"); done
    fi
    for s in "${order[@]}"; do "$s"; done
  done
}

# median_of STEP [FIELD]: the median of a column of STEP's runs (default: the seconds).
median_of() { cut -d' ' -f"${2:-1}" "$work/$1.runs" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# cpu_of STEP: the medians of the command's CPU time and of the share of the wall time the store's
# main thread was busy.
cpu_of() { printf 'cpu %5.1f s, store busy %3.0f %%' "$(median_of "$1" 3)" "$(awk -v c="$(median_of "$1" 4)" -v t="$(median_of "$1")" 'BEGIN { print 100 * c / t }')"; }
peak_mib_of() { cut -d' ' -f2 "$work/$1.runs" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }
runs_of() { cut -d' ' -f1 "$work/$1.runs" | tr '\n' ' ' | sed 's/ $//'; }

# The memory goal of a transfer: (concurrency + 2) parts in flight or being read, and 64 MiB for
# the rest of the program.
# shellcheck disable=SC2154 # part_mib is set by the script that sources this
goal_mib() { echo $(((concurrency + 2) * part_mib + 64)); }

# row LABEL TOOL_STEP [PEER_LABEL PEER_STEP]...: the tool's median and peak against its memory goal,
# then each peer's median, peak and the ratio tool / peer against the goal of <= 1.0 (none for a
# peer whose label ends in "(no goal)").
row() {
  local label="$1" tool="$2" t p peak verdict
  shift 2
  t=$(median_of "$tool")
  peak=$(peak_mib_of "$tool")
  verdict=$(awk -v a="$peak" -v g="$(goal_mib)" 'BEGIN { print (a <= g) ? "met" : "MISSED" }')
  printf '%-26s %-34s %8.3f s  peak %7s MiB  %s  memory goal <= %s MiB: %s\n' "$label" "this tool" "$t" "$peak" \
    "$(cpu_of "$tool")" "$(goal_mib)" "$verdict"
  printf '%-26s   runs: %s\n' "" "$(runs_of "$tool")"
  while [ $# -ge 2 ]; do
    p=$(median_of "$2")
    verdict=$(awk -v a="$t" -v b="$p" -v label="$1" \
      'BEGIN { printf "ratio %.3f", a / b; if (label !~ /\(no goal\)$/) printf ", goal <= 1.0: %s", (a <= b) ? "met" : "MISSED" }')
    printf '%-26s %-34s %8.3f s  peak %7s MiB  %s  %s\n' "" "$1" "$p" "$(peak_mib_of "$2")" "$(cpu_of "$2")" "$verdict"
    printf '%-26s   runs: %s\n' "" "$(runs_of "$2")"
    shift 2
  done
}
# peer_only LABEL NOTE PEER_LABEL PEER_STEP: a row whose tool side could not run.
peer_only() {
  printf '%-26s %-34s %s\n' "$1" "this tool" "$2"
  printf '%-26s %-34s %8.3f s  peak %7s MiB  %s\n' "" "$3" "$(median_of "$4")" "$(peak_mib_of "$4")" "$(cpu_of "$4")"
  printf '%-26s   runs: %s\n' "" "$(runs_of "$4")"
}

# differential_sent STEP: which files the last differential run of STEP sent (its lines that end
# in "(new)" or "(updated)"). Only the last chunk should be among them: its checksum is empty while
# it is written, so it always goes up.
differential_sent() {
  local sent
  sent=$(tr '\r' '\n' <"$work/$1.log" | sed 's/\x1b\[[0-9;]*m//g' |
    sed -nE 's/^.* -> (.*) \[[a-z0-9]+\] \((new|updated)\)$/\1/p' | tr '\n' ' ')
  printf '%-26s   nothing changed: %d of %d files sent: %s(goal: the last chunk only)\n' "" \
    "$(wc -w <<<"$sent")" "$db_files" "${sent:-none }"
}

# need_room MULTIPLE: fails unless the work directory's file system has MULTIPLE times the
# database's size free (the stored copies and a restored one), since the disk is shared.
need_room() {
  local free
  free=$(df --output=avail -B1 "$work" | tail -n 1)
  awk -v f="$free" -v n="$(($1))" -v d="$db_bytes" 'BEGIN { exit !(f >= n * d) }' ||
    fail "$work has $free bytes free, fewer than $1 times the database's $db_bytes"
}

# The directory every restore writes: emptied and flushed before a timed run, compared with the
# database and removed after it.
restored="$work/restored"
fresh_restore_dir() { rm -rf "$restored" && sync -f "$work"; }
checked_restore() { same_tree "$restored" && rm -rf "$restored"; }

# same_tree RESTORED: fails unless RESTORED holds the database's files byte for byte (truncate.chk,
# which a restore rewrites, aside).
same_tree() {
  local f
  while IFS= read -r f; do
    [ "$(basename "$f")" = truncate.chk ] && continue
    cmp -s "$db/$f" "$1/$f" || fail "$1/$f differs from $db/$f"
  done < <(cd "$db" && find . -type f)
}

header() {
  echo "database: $db, $db_bytes bytes in $db_files files; cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "binary: $cli; $(rclone version | head -n 1); concurrency $concurrency, part size $part_mib MiB; median of $runs rounds, the sides taking turns"
}
footer() { echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"; }
