#include "projection/commands/list.h"

#include "web/client.h"
#include "web/json_table.h"

namespace vantry::projections {

namespace {
const JsonTable kProjectionsTable{.what = "projections",
                                  .arrayMember = "projections",
                                  .headings = {"Name", "Status"},
                                  .members = {"name", "status"},
                                  .padding = 0};
}  // namespace

vantry::Result<std::string> ProjectionsTable(const std::string& body) {
  return ListingTable(body, kProjectionsTable);
}

int List::Run(const std::vector<std::string>& args) {
  FlagSet flags = NewFlagSet("list");
  if (!ParseFlags(flags, args)) return 1;
  return RunSingleRequest(ui_, config_,
                          {.name = "list projections", .method = "GET", .path = "/projections/any",
                           .failureEndsWithNewline = true, .onAccepted = [this](const HttpResponse& response) {
                             return ShowListing(ui_, config_.Output, response.body, kProjectionsTable);
                           }});
}

}  // namespace vantry::projections
