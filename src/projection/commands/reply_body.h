// The shape of the projection reads that show the server's reply whatever its status.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/ui.h"
#include "config/config.h"

namespace vantry::projections {

// Sends a GET to the URL and writes the reply body and a line feed to standard output. A
// sending failure is reported as the prefix, the URL, a line feed, "details: " and the error.
int ShowReplyBody(Ui& ui, const Config& config, const std::string& url, const std::string& failurePrefix);

struct PartitionReadArguments {
  std::string ProjectionName;
  std::string Partition;
};

// state and result: a document of the projection ("/state" or "/result"), of one partition
// when -partition is given.
class PartitionRead : public LeafCommand {
 public:
  PartitionRead(Ui& console, const Config& config, std::string word, std::string failurePrefix)
      : LeafCommand(console, config), word_(std::move(word)), failurePrefix_(std::move(failurePrefix)) {}
  int Run(const std::vector<std::string>& args) override;

 private:
  std::string word_;  // the command word, its option set and the last path segment
  std::string failurePrefix_;
};

}  // namespace vantry::projections
