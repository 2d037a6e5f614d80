#include "admin/commands/db_stats.h"

#include "admin/scan/scan_report.h"
#include "admin/scan/stats_scan.h"
#include "cli/error_list.h"
#include "platform/files.h"

namespace vantry {

std::string DBStats::Help() {
  return R"(
Usage: db_stats [options]
  Does a full scan of an Vantry database's chunk files and outputs stream statistics to CSV files
Options:
  -databasepath               The path to the Vantry database directory on disk
  -maxparallelism             The maximum degree of parallelism while reading chunk files (default: 1. possible values: 1, 2, 4, 8, 16)
  -readbuffersize             The buffer size, in bytes, used while reading chunk files (default: 4096. must be a power of 2 between 1024 and 1048576)
)";
}

std::string DBStats::Synopsis() { return "Does a full scan of an Vantry database and outputs stream statistics"; }

int DBStats::Run(const std::vector<std::string>& args) {
  DBStatsArguments arguments;
  FlagSet flags = NewFlagSet("dbstats");
  flags.String("databasepath", &arguments.DatabasePath, "");
  flags.Int64("maxparallelism", &arguments.MaxParallelismDegree, 1);
  flags.Int64("readbuffersize", &arguments.ReadBufferSize, 4096);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.DatabasePath.empty()) errors.Add("databasepath is a required field");
  if (!IsPowerOfTwoBetween(arguments.MaxParallelismDegree, 1, 16))
    errors.Add("maxparallelism must be either 1, 2, 4, 8 or 16");
  if (!IsValidReadBufferSize(arguments.ReadBufferSize)) errors.Add(kReadBufferSizeRule);
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  const std::string databasePath = platform::LocalDirectory(arguments.DatabasePath);
  return ScanDatabaseStats(ui_, databasePath, arguments.MaxParallelismDegree, arguments.ReadBufferSize) ? 0 : 1;
}

}  // namespace vantry
