# shellcheck shell=bash disable=SC2154 # root, work and fail come from the script that sources this
# Sourced by the benchmarks that run the tool on a generated database (bench/backup_bench.sh,
# bench/cloud_bench_common.sh); they define root, work and fail first.

# build_binaries: builds in build/ whichever of vantry-cli and make_db VANTRY_CLI and MAKE_DB do
# not name (the log in $work/build.log), and sets cli and make_db to the binaries.
build_binaries() {
  local targets=()
  [ -n "${VANTRY_CLI:-}" ] || targets+=(vantry-cli)
  [ -n "${MAKE_DB:-}" ] || targets+=(make_db)
  if [ ${#targets[@]} -gt 0 ] && ! "$root/scripts/build" "$root/build" "" "${targets[@]}" >"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log" >&2
    fail "building ${targets[*]} in $root/build failed"
  fi
  cli="${VANTRY_CLI:-$root/build/vantry-cli}"
  make_db="${MAKE_DB:-$root/build/bench/make_db}"
  [ -x "$cli" ] || fail "$cli is missing or not executable (build it with scripts/build, or name it with VANTRY_CLI)"
}

# generate_db DIR [MAKE_DB_OPTION...]: makes the database DIR with make_db when it is missing (the
# index map is written last, so a run cut short is made again).
generate_db() {
  local dir="$1"
  shift
  [ ! -f "$dir/index/indexmap" ] || return 0
  [ -x "$make_db" ] || fail "$make_db is missing or not executable, and $dir has to be generated (build it with scripts/build, or name it with MAKE_DB)"
  echo "generating $dir" >&2
  mkdir -p "$(dirname "$dir")"
  "$make_db" "$@" "$dir" >/dev/null
}
