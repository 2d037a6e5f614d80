// The admin group's leaf table.
// Adding a leaf (a command word of this group):
// 1. commands/<word>.h and .cpp: a LeafCommand with Help, Synopsis and Run, its options in one table in Run;
// 2. its header included here, its row Leaf<Type>("<word>") below and its word in the synopsis line;
// 3. its black-box tests in tests/admin/commands/<word>_test.cpp.
#include "admin/admin.h"

#include "admin/commands/azure_backup.h"
#include "admin/commands/azure_restore.h"
#include "admin/commands/azure_verify.h"
#include "admin/commands/backup.h"
#include "admin/commands/calculate_stream_size.h"
#include "admin/commands/clear_scavenge_streams.h"
#include "admin/commands/db_stats.h"
#include "admin/commands/delete_streams.h"
#include "admin/commands/merge_indexes.h"
#include "admin/commands/restore.h"
#include "admin/commands/s3_backup.h"
#include "admin/commands/s3_restore.h"
#include "admin/commands/s3_verify.h"
#include "admin/commands/scan_broken_linktos.h"
#include "admin/commands/scavenge.h"
#include "admin/commands/shutdown.h"
#include "admin/commands/verify_db.h"

namespace vantry {

std::unique_ptr<Command> NewAdminGroup(const Config& config) {
  return std::make_unique<CommandGroup>(
      config, "admin", "Vantry CLI admin",
      "admin (scavenge, shutdown, merge_indexes, calculate_stream_size, db_stats, scan_broken_linktos, backup, restore, s3_backup, s3_restore, azure_backup, azure_restore, verify_db, clear_scavenge_streams, delete_streams)",
      std::vector<LeafEntry>{
      Leaf<AzureBackup>("azure_backup"),
      Leaf<AzureRestore>("azure_restore"),
      Leaf<AzureVerify>("azure_verify"),
      Leaf<Backup>("backup"),
      Leaf<CalculateStreamSize>("calculate_stream_size"),
      Leaf<ClearScavengeStreams>("clear_scavenge_streams"),
      Leaf<DBStats>("db_stats"),
      Leaf<DeleteStreams>("delete_streams"),
      Leaf<MergeIndexes>("merge_indexes"),
      Leaf<Restore>("restore"),
      Leaf<S3Backup>("s3_backup"),
      Leaf<S3Restore>("s3_restore"),
      Leaf<S3Verify>("s3_verify"),
      Leaf<ScanBrokenLinkTos>("scan_broken_linktos"),
      Leaf<Scavenge>("scavenge"),
      Leaf<Shutdown>("shutdown"),
      Leaf<VerifyDB>("verify_db"),
      });
}

}  // namespace vantry
