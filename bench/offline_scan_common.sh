# Shared by bench/db_stats.sh, bench/scan_broken_linktos.sh and bench/scale.sh (sourced): the
# benchmark databases, the median timers, the peer and the yardstick.
#
# The databases: 6 completed chunks of 256 MiB and a last chunk 40 % full, about 310 bytes a record,
# streams named category-<uuid>, 31 event types, 5 % linkTo events, 5 % records of other types,
# three 100 MiB PTables; one with 100,000 streams, one with 1,000,000.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="${1:-/work/benchdata-stats}"
build="$root/build"
runs=5

"$root/scripts/build" "$build" >/dev/null 2>&1
cli="$build/vantry-cli"

# database STREAMS: the directory of the database with that many streams, generated when missing.
database() {
  local dir="$data/streams-$1"
  if [ ! -f "$dir/index/indexmap" ]; then
    echo "generating $dir" >&2
    "$build/bench/make_db" -uuidnames -streams "$1" -eventtypes 31 -linkpercent 5 -otherpercent 5 \
      -eventbytes 160 "$dir" >/dev/null
  fi
  echo "$dir"
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Median wall time in seconds of running "$@" $runs times in an empty working directory.
median() {
  local times=() t0 t1
  for ((r = 0; r < runs; r++)); do
    rm -rf "${work:?}"/*
    t0=$EPOCHREALTIME
    (cd "$work" && "$@" >/dev/null 2>&1) || true
    t1=$EPOCHREALTIME
    times+=("$(awk "BEGIN { print $t1 - $t0 }")")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p"
}

div() { awk "BEGIN { print $1 / $2 }"; }

# Wall time in seconds of one run of "$@" in an empty working directory.
timed() {
  rm -rf "${work:?}"/*
  local t0=$EPOCHREALTIME
  (cd "$work" && "$@" >/dev/null 2>&1) || true
  awk "BEGIN { print $EPOCHREALTIME - $t0 }"
}
middle() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# The median wall times "A B" of two commands run in turn, $runs times each, so that the load of
# the machine weighs on both alike. Each command is one string: a function or program and its
# arguments, split at spaces.
alternate() {
  local first=() second=()
  for ((r = 0; r < runs; r++)); do
    first+=("$(timed $1)")
    second+=("$(timed $2)")
  done
  echo "$(middle "${first[@]}") $(middle "${second[@]}")"
}

# The yardstick: the same record walk and tallies on an open-addressing table, without reports
# (see its README), built once beside the tool. walk DIR THREADS [BUFFER] runs it.
yardstick_source="${VANTRY_YARDSTICK:-$root/../shared/yardsticks/stats_walk.cpp}"
[ -f "$yardstick_source" ] || yardstick_source=/work/shared/yardsticks/stats_walk.cpp
yardstick="$build/bench/stats_walk"
if [ ! -x "$yardstick" ] || [ "$yardstick_source" -nt "$yardstick" ]; then
  g++ -O2 -std=c++20 -pthread -o "$yardstick" "$yardstick_source"
fi
walk() { "$yardstick" -m read -b "${3:-1048576}" -s -H flat -t "$2" "$1"; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The peer: cat of the same chunk files, after one read to warm the page cache.
peer() {
  cat "$1"/chunk-* >/dev/null
  median sh -c 'cat "$0"/chunk-* >/dev/null' "$1"
}
