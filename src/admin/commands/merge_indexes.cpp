#include "admin/commands/merge_indexes.h"

#include "web/client.h"

namespace vantry {

int MergeIndexes::Run(const std::vector<std::string>& args) {
  FlagSet flags = NewFlagSet("merge_indexes");
  if (!ParseFlags(flags, args)) return 1;
  return RunSingleRequest(ui_, config_, {.name = "merge indexes", .method = "POST", .path = "/admin/mergeindexes",
                                         .failureEndsWithNewline = true});
}

}  // namespace vantry
