#!/usr/bin/env bash
# Times admin azure_backup and azure_restore against the Azure CLI's upload-batch and
# download-batch, on the same database directory and the same Azurite, in the same run, and
# prints the ratios and our peak resident memory.
#
#   bench/azure_backup.sh [SIZE_MIB] [RUNS]
#
# SIZE_MIB (default 512) is the size of the generated database: chunk files of 64 MiB each, plus
# checkpoint files and index files. Each timing is the best of RUNS (default 3) runs. The Azure CLI
# comes from Debian's azure-cli package, installed here when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size_mib="${1:-512}"
runs="${2:-3}"
cli="$root/build/vantry-cli"

[ -x "$cli" ] || "$root/scripts/build" "$root/build"
if ! command -v az >/dev/null; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  echo "bench: installing azure-cli" >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends azure-cli >/dev/null || {
    echo "bench: the peer, Debian's azure-cli, could not be installed" >&2
    exit 1
  }
fi
[ -x /usr/bin/time ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq time >/dev/null

work="$(mktemp -d "${TMPDIR:-/tmp}/vantry-bench-azure.XXXXXX")"
state="$work/azurite"
cleanup() {
  "$root/scripts/services" stop azurite "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
eval "$("$root/scripts/services" start azurite "$state" | sed 's/^/export /')"
account="$AZURITE_ACCOUNT"
key="$AZURITE_KEY"
endpoint="$AZURITE_BLOB_ENDPOINT"
conn="DefaultEndpointsProtocol=http;AccountName=$account;AccountKey=$key;BlobEndpoint=$endpoint;"

# The database: checkpoints and chunks in data/, index files in index/ beside it. Random bytes, so
# each chunk's last 16 bytes serve as its footer hash.
db="$work/db"
mkdir -p "$db/data" "$db/index"
for c in chaser writer epoch truncate; do head -c 8 /dev/urandom >"$db/data/$c.chk"; done
chunks=$((size_mib * 7 / 8 / 64))
[ "$chunks" -ge 1 ] || chunks=1
for i in $(seq 0 $((chunks - 1))); do
  head -c $((64 << 20)) /dev/urandom >"$db/data/$(printf 'chunk-%06d.000000' "$i")"
done
index_mib=$((size_mib - chunks * 64))
[ "$index_mib" -ge 2 ] || index_mib=2
head -c 4096 /dev/urandom >"$db/index/indexmap"
head -c $((index_mib / 2 << 20)) /dev/urandom >"$db/index/ptable-1"
head -c $((index_mib / 2 << 20)) /dev/urandom >"$db/index/ptable-2"
total_bytes=$(du -sb "$db" | cut -f1)

# best_of NAME COMMAND...: runs the command RUNS times, keeps the shortest time and the largest
# peak resident set (kB) in the variables NAME_s and NAME_kb.
best_of() {
  local name="$1" best="" peak=0 t kb
  shift
  for _ in $(seq 1 "$runs"); do
    "$@" </dev/null >"$work/out.log" 2>"$work/time.log" || { cat "$work/out.log" "$work/time.log" >&2; exit 1; }
    read -r t kb < <(tail -1 "$work/time.log")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
    [ "$kb" -gt "$peak" ] && peak="$kb"
  done
  printf -v "${name}_s" '%s' "$best"
  printf -v "${name}_kb" '%s' "$peak"
}
timed() { /usr/bin/time -f '%e %M' "$@"; }

ours_backup() {
  AZURE_STORAGE_SERVICE_ENDPOINT="$endpoint" timed "$cli" admin azure_backup -databasesource "$db/data" \
    -indexsource "$db/index" -storageaccountname "$account" -storageaccountkey "$key" \
    -databasecontainer ours -y "$@"
}
ours_restore() {
  rm -rf "$work/restore-ours"
  AZURE_STORAGE_SERVICE_ENDPOINT="$endpoint" timed "$cli" admin azure_restore \
    -databasesource "$work/restore-ours/data" -indexsource "$work/restore-ours/index" \
    -storageaccountname "$account" -storageaccountkey "$key" -databasecontainer ours -y
}

peer="az storage blob upload-batch / download-batch"
export AZURE_CORE_COLLECT_TELEMETRY=no AZURE_CORE_ONLY_SHOW_ERRORS=yes
az storage container create -n peer --connection-string "$conn" >/dev/null
az storage container create -n peer-index --connection-string "$conn" >/dev/null
peer_upload() {
  timed sh -c 'az storage blob upload-batch --overwrite -d peer -s "$1/data" --connection-string "$2" >/dev/null &&
    az storage blob upload-batch --overwrite -d peer-index -s "$1/index" --connection-string "$2" >/dev/null' \
    sh "$db" "$conn"
}
# The same upload as append blobs, the kind our backups store: the service's work per byte differs.
# Appending to an existing append blob is refused, so the containers are emptied first, untimed.
az storage container create -n peer-app --connection-string "$conn" >/dev/null
az storage container create -n peer-app-index --connection-string "$conn" >/dev/null
peer_upload_append() {
  az storage blob delete-batch -s peer-app --connection-string "$conn" >/dev/null
  az storage blob delete-batch -s peer-app-index --connection-string "$conn" >/dev/null
  timed sh -c 'az storage blob upload-batch --type append --max-connections 1 -d peer-app -s "$1/data" --connection-string "$2" >/dev/null &&
    az storage blob upload-batch --type append --max-connections 1 -d peer-app-index -s "$1/index" --connection-string "$2" >/dev/null' \
    sh "$db" "$conn"
}
peer_download() {
  rm -rf "$work/restore-peer"
  mkdir -p "$work/restore-peer/data" "$work/restore-peer/index"
  timed sh -c 'az storage blob download-batch -s peer -d "$1/data" --connection-string "$2" >/dev/null &&
    az storage blob download-batch -s peer-index -d "$1/index" --connection-string "$2" >/dev/null' \
    sh "$work/restore-peer" "$conn"
}

best_of peer_up peer_upload
best_of peer_app peer_upload_append
best_of full ours_backup
best_of diff ours_backup -differential
best_of peer_down peer_download
best_of restore ours_restore
for f in "$db"/data/* "$db"/index/*; do
  [ "$(basename "$f")" = truncate.chk ] && continue
  cmp -s "$f" "$work/restore-ours/${f#"$db"/}" || { echo "bench: restored $f differs" >&2; exit 1; }
done

mib=$(awk "BEGIN{printf \"%.0f\", $total_bytes / 1048576}")
echo "database: $mib MiB in $(find "$db" -type f | wc -l) files; best of $runs runs; peer: $peer"
printf 'backup full:          %6.2f s  peer %6.2f s  ratio %.2f (target <= 1.20)  peak RSS %d KiB\n' \
  "$full_s" "$peer_up_s" "$(awk "BEGIN{print $full_s / $peer_up_s}")" "$full_kb"
printf '  (peer as append blobs %6.2f s, ratio %.2f)\n' "$peer_app_s" "$(awk "BEGIN{print $full_s / $peer_app_s}")"
printf 'backup differential:  %6.2f s  (nothing changed)                             peak RSS %d KiB\n' "$diff_s" "$diff_kb"
printf 'restore:              %6.2f s  peer %6.2f s  ratio %.2f (target <= 1.00)  peak RSS %d KiB\n' \
  "$restore_s" "$peer_down_s" "$(awk "BEGIN{print $restore_s / $peer_down_s}")" "$restore_kb"
