// The shape create and update share: a subscription's settings sent to the server, with the
// server's reason shown when it refuses them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/ui.h"
#include "config/config.h"

namespace vantry::competing {

struct SettingsRequest {
  std::string verb;  // "create" or "update", as in "create competing consumers request"
  std::string method;
  std::vector<int> accepted;
  std::string stream;
  std::string group;
  std::string settings;  // the -config value; "@path" names a file
};

int SendSettings(Ui& ui, const Config& config, const SettingsRequest& request);

// The "reason" member of a refusal's body, when the body is a JSON object that has one.
std::optional<std::string> RefusalReason(const std::string& body);

}  // namespace vantry::competing
