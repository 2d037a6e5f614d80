#include "user/commands/list.h"

#include "web/client.h"
#include "web/json_table.h"

namespace vantry::user {

namespace {
const JsonTable kUsersTable{.what = "users",
                            .arrayMember = "data",
                            .headings = {"Username", "Full Name", "Groups"},
                            .members = {"loginName", "fullName", "groups"},
                            .padding = 4};
}  // namespace

Result<std::string> UsersTable(const std::string& body) { return ListingTable(body, kUsersTable); }

int List::Run(const std::vector<std::string>& args) {
  FlagSet flags = NewFlagSet("list");
  if (!ParseFlags(flags, args)) return 1;

  Client client(config_);
  auto response = client.PerformRequest({.method = "GET", .url = config_.ServerUrl + "/users/"});
  if (!response.ok()) {
    ui_.Error("[error] failed to issue list users request. details: " + response.message());
    return 1;
  }
  // A refusal (a wrong password, a server error) is no listing, in any output setting: a script
  // must not take it for one.
  if (response->statusCode < 200 || response->statusCode > 299) {
    ui_.Error("[error] list users request failed. HTTP Status: " + response->status);
    return 1;
  }
  return ShowListing(ui_, config_.Output, response->body, kUsersTable);
}

}  // namespace vantry::user
