#!/usr/bin/env bash
# shellcheck disable=SC2016 # the arguments of the bash -c scripts expand in the inner shell
# Azure backups, restores and verification against rclone's azureblob backend (Debian's rclone, with
# use_emulator) and the Azure CLI (Debian's azure-cli), all on the same local Azurite
# (scripts/services), timed in one run, the sides taking turns; medians of RUNS rounds:
#   full backup      admin azure_backup    vs  rclone copy --transfers N --azureblob-upload-concurrency N
#                                                  --azureblob-chunk-size 4M
#                                          vs  az storage blob upload-batch --max-connections N
#                                          and, no goal, the same as append blobs (the kind the
#                                          tool stores, one connection: the service's work per byte
#                                          differs)
#   restore          admin azure_restore   vs  rclone copy --transfers N, then an fsync of each file
#                                                  and directory it wrote
#                                          vs  az storage blob download-batch --max-connections N,
#                                                  then the same fsync
#   verify           admin azure_verify    vs  rclone md5sum --download --checkers N
#                    (skipped while this build has no admin azure_verify; rclone's time is shown)
#   differential backup, nothing changed   vs  rclone copy --checksum (no goal)
# Each line gives the median wall time, the peak resident memory (the tool's against its goal,
# (N + 2) x part size + 64 MiB), the CPU time, how busy Azurite's main thread was meanwhile (near
# 100 %, the emulator is what limits the figure) and the ratio tool / peer (goal <= 1.0). The data
# files go to one container, the index files to another (CONTAINER-index), on every side; each
# peer runs once per container.
#
#   bench/azure_backup.sh [full|quick]   (full: 2.19 GB, the default; quick: 235 MB)
#
# RUNS (default 3), CONCURRENCY (N, default 5), DATA_DIR, VANTRY_CLI, MAKE_DB: see
# bench/cloud_bench_common.sh. AZ=0 leaves out the Azure CLI, which is otherwise installed through
# scripts/deps (VANTRY_WITH_AZURE_CLI=1).
#
# Matched settings: transfers at once, N (rclone's --transfers, --azureblob-upload-concurrency and,
# for md5sum, --checkers; az's --max-connections; the tool's option whose name ends in
# "concurrency", once its help lists one: today the tool's Azure commands have none and send one
# block at a time); part size, 4 MiB (the tool's append block, rclone's --azureblob-chunk-size; the
# Azure CLI has no such option and keeps its own). Not matched, the peers' defaults kept: up to
# which size each sends a file in one request, rclone's downloads of a file of more than 250 MiB
# as 4 ranged streams at once (--multi-thread-streams), and block blobs, which both peers store
# unless told otherwise.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/cloud_bench_common.sh"
part_mib=4
with_az="${AZ:-1}"

if [ "$with_az" = 1 ]; then
  VANTRY_WITH_AZURE_CLI=1 "$root/scripts/deps"
  command -v az >/dev/null || fail "the Azure CLI is missing (scripts/deps installs it with VANTRY_WITH_AZURE_CLI=1)"
  # Its configuration, logs and caches go to the run's directory, not the user's home.
  export AZURE_CONFIG_DIR="$work/az" AZURE_CORE_COLLECT_TELEMETRY=no AZURE_CORE_ONLY_SHOW_ERRORS=yes
fi

# Azurite keeps the bytes of deleted blobs on disk until a clean-up every few minutes, so every
# backup is timed on a new instance of its own, which holds that one backup only: the disk is
# shared. fresh_store stops the last instance and starts another, with the peers' containers.
service=azurite
fresh_store() {
  local c
  "$root/scripts/services" stop azurite "$work/azurite" >/dev/null 2>&1 || true
  eval "$("$root/scripts/services" start azurite "$work/azurite" | sed 's/^/export /')"
  export AZURE_STORAGE_SERVICE_ENDPOINT="$AZURITE_BLOB_ENDPOINT"
  printf '%s' "$AZURITE_KEY" >"$work/key" && chmod 600 "$work/key"
  conn="DefaultEndpointsProtocol=http;AccountName=$AZURITE_ACCOUNT;AccountKey=$AZURITE_KEY;BlobEndpoint=$AZURITE_BLOB_ENDPOINT;"
  cat >"$RCLONE_CONFIG" <<EOF
[azure]
type = azureblob
account = $AZURITE_ACCOUNT
key = $AZURITE_KEY
endpoint = $AZURITE_BLOB_ENDPOINT
use_emulator = true
EOF
  for c in peer azcli azappend; do rclone mkdir "azure:$c" && rclone mkdir "azure:$c-index"; done
}
fresh_store
store=(-storageaccountname "$AZURITE_ACCOUNT" -storageaccountkey "@$work/key")

mapfile -t backup_opts < <(with_concurrency azure_backup)
mapfile -t restore_opts < <(with_concurrency azure_restore)
# tool_backup_as NAME, peer_backup_as NAME: a full backup of each side, timed as NAME.
tool_backup_as() {
  timed "$1" "$cli" admin azure_backup -databasesource "$db" -databasecontainer ours "${store[@]}" "${backup_opts[@]}" -y
}
peer_backup_as() {
  timed "$1" bash -c 'o=(--transfers "$1" --azureblob-upload-concurrency "$1" --azureblob-chunk-size 4M)
    rclone copy "${o[@]}" --max-depth 1 "$2" azure:peer && rclone copy "${o[@]}" "$2/index" azure:peer-index' _ "$concurrency" "$db"
}
tool_backup() { fresh_store && tool_backup_as tool_backup; }
peer_backup() { fresh_store && peer_backup_as peer_backup; }
# The pattern leaves out the index directory: no data file's name begins with "i".
az_backup() {
  fresh_store
  timed az_backup bash -c 'az storage blob upload-batch --max-connections "$1" -d azcli -s "$2" --pattern "[!i]*" --connection-string "$3" >/dev/null &&
    az storage blob upload-batch --max-connections "$1" -d azcli-index -s "$2/index" --connection-string "$3" >/dev/null' \
    _ "$concurrency" "$db" "$conn"
}
az_append_backup() {
  fresh_store
  timed az_append_backup bash -c 'az storage blob upload-batch --type append --max-connections 1 -d azappend -s "$2" --pattern "[!i]*" --connection-string "$3" >/dev/null &&
    az storage blob upload-batch --type append --max-connections 1 -d azappend-index -s "$2/index" --connection-string "$3" >/dev/null' \
    _ "$concurrency" "$db" "$conn"
}
tool_differential() {
  timed tool_differential "$cli" admin azure_backup -databasesource "$db" -databasecontainer ours "${store[@]}" \
    "${backup_opts[@]}" -differential -y
}
peer_differential() {
  timed peer_differential bash -c 'rclone copy --checksum --transfers "$1" --max-depth 1 "$2" azure:peer &&
    rclone copy --checksum --transfers "$1" "$2/index" azure:peer-index' _ "$concurrency" "$db"
}
tool_restore() {
  fresh_restore_dir
  timed tool_restore "$cli" admin azure_restore -databasesource "$restored" -databasecontainer ours "${store[@]}" \
    "${restore_opts[@]}" -y
  checked_restore
}
peer_restore() {
  fresh_restore_dir
  timed peer_restore bash -c 'rclone copy --transfers "$1" azure:ours "$2" && rclone copy --transfers "$1" azure:ours-index "$2/index" &&
    find "$2" -exec sync {} +' _ "$concurrency" "$restored"
  checked_restore
}
az_restore() {
  fresh_restore_dir && mkdir -p "$restored/index"
  timed az_restore bash -c 'az storage blob download-batch --max-connections "$1" -s ours -d "$2" --connection-string "$3" >/dev/null &&
    az storage blob download-batch --max-connections "$1" -s ours-index -d "$2/index" --connection-string "$3" >/dev/null &&
    find "$2" -exec sync {} +' _ "$concurrency" "$restored" "$conn"
  checked_restore
}
tool_verify() {
  local opts
  mapfile -t opts < <(with_concurrency azure_verify)
  timed tool_verify "$cli" admin azure_verify -databasecontainer ours "${store[@]}" "${opts[@]}"
}
peer_verify() {
  timed peer_verify bash -c 'rclone md5sum --download --checkers "$1" azure:ours >/dev/null &&
    rclone md5sum --download --checkers "$1" azure:ours-index >/dev/null' _ "$concurrency"
}

header
need_room 4
backups=(tool_backup peer_backup) restores=(tool_restore peer_restore)
[ "$with_az" = 1 ] && backups+=(az_backup az_append_backup) restores+=(az_restore)
rounds "${backups[@]}"
# What follows reads a backup of each side, made untimed on one new instance.
fresh_store
tool_backup_as kept_tool_backup
peer_backup_as kept_peer_backup
stored=$(($(rclone size --json azure:peer | sed -n 's/.*"bytes":\([0-9]*\).*/\1/p') +
  $(rclone size --json azure:peer-index | sed -n 's/.*"bytes":\([0-9]*\).*/\1/p')))
[ "$stored" = "$db_bytes" ] || fail "rclone's backup holds $stored bytes, not the database's $db_bytes"
rounds tool_differential peer_differential
rounds "${restores[@]}"
if has_leaf azure_verify; then rounds tool_verify peer_verify; else rounds peer_verify; fi

if [ "$with_az" = 1 ]; then
  row "azure_backup full" tool_backup "rclone copy" peer_backup "az upload-batch" az_backup \
    "az upload-batch, append (no goal)" az_append_backup
  row "azure_restore" tool_restore "rclone copy + fsync" peer_restore "az download-batch + fsync" az_restore
else
  row "azure_backup full" tool_backup "rclone copy" peer_backup
  row "azure_restore" tool_restore "rclone copy + fsync" peer_restore
fi
if has_leaf azure_verify; then
  row "azure_verify" tool_verify "rclone md5sum --download" peer_verify
else
  peer_only "azure_verify" "skipped: this build has no admin azure_verify" "rclone md5sum --download" peer_verify
fi
row "azure_backup differential" tool_differential "rclone copy --checksum (no goal)" peer_differential
differential_sent tool_differential
footer
