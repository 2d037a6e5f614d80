#include "projection/commands/reply_body.h"

#include "web/client.h"
#include "web/json_table.h"

namespace vantry::projections {

int ShowReplyBody(Ui& ui, const Config& config, const std::string& url, const std::string& failurePrefix) {
  Client client(config);
  auto response = client.PerformRequest({.method = "GET", .url = url});
  if (!response.ok()) {
    ui.Error(failurePrefix + url + "\ndetails: " + response.message());
    return 1;
  }
  PrintRawBody(response->body);
  return 0;
}

}  // namespace vantry::projections
