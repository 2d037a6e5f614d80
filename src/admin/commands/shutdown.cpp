#include "admin/commands/shutdown.h"

#include "web/client.h"

namespace vantry {

int Shutdown::Run(const std::vector<std::string>& args) {
  FlagSet flags = NewFlagSet("shutdown");
  if (!ParseFlags(flags, args)) return 1;
  return RunSingleRequest(ui_, config_, {.name = "shutdown", .method = "POST", .path = "/admin/shutdown",
                                         .failureEndsWithNewline = true});
}

}  // namespace vantry
