#include "admin/commands/scan_broken_linktos.h"

#include "admin/scan/link_scan.h"
#include "admin/scan/scan_report.h"
#include "cli/error_list.h"
#include "platform/files.h"

namespace vantry {

std::string ScanBrokenLinkTos::Help() {
  return R"(
Usage: scan_broken_linktos [options]
  Does a full scan of an Vantry database's chunk files for broken linkTo events and outputs safe truncate before positions for streams containing these events.
  The safe truncate before positions are calculated by finding the first event in a stream that's not a broken linkTo i.e it may be either a valid linkTo event or a normal, non-linkTo, event.

  Before running this command, please ensure that you meet the following prerequisites so that the truncate positions that are output are correct and safe to use to truncate your streams:
  1) All chunk files must be present in the specified database path.
  2) All projections must be caught up and manually stopped to ensure that a checkpoint has been written.
  3) All clients reading from or writing to streams with linkTo events must be caught up.
  4) A scavenge has been run on your database, otherwise deleted events may still appear to exist.

Options:
  -databasepath               The path to the Vantry database directory on disk
  -readbuffersize             The buffer size, in bytes, used while reading chunk files (default: 4096. must be a power of 2 between 1024 and 1048576)
  -enableresume               Enable resume functionality which will save the current scan's state to disk after processing every 100 chunks (may consume a lot of memory)
)";
}

std::string ScanBrokenLinkTos::Synopsis() {
  return "Does a full scan of an Vantry database for broken linkTo events and outputs safe truncate before positions "
         "for streams containing these events";
}

int ScanBrokenLinkTos::Run(const std::vector<std::string>& args) {
  ScanBrokenLinkTosArguments arguments;
  FlagSet flags = NewFlagSet("scanbrokenlinktos");
  flags.String("databasepath", &arguments.DatabasePath, "");
  flags.Int64("readbuffersize", &arguments.ReadBufferSize, 4096);
  flags.Bool("enableresume", &arguments.EnableResume, false);
  if (!ParseFlags(flags, args)) return 1;

  ErrorList errors;
  if (arguments.DatabasePath.empty()) errors.Add("databasepath is a required field");
  if (!IsValidReadBufferSize(arguments.ReadBufferSize)) errors.Add(kReadBufferSizeRule);
  if (!errors.Empty()) {
    ui_.Error(errors.Text());
    return 1;
  }

  BrokenLinkScan scan(ui_);
  if (Status stopped = scan.Run(platform::LocalDirectory(arguments.DatabasePath), arguments.ReadBufferSize,
                                arguments.EnableResume);
      !stopped.ok()) {
    ui_.Error("[error] " + stopped.message());
    return 1;
  }
  return scan.Failed() ? 1 : 0;
}

}  // namespace vantry
