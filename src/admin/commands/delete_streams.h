// admin delete_streams: finds the streams whose names match a pattern by walking $streams or
// $all, and lists them or deletes them one by one.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "web/client.h"

namespace re2 {
class RE2;
}

namespace vantry {

struct DeleteStreamsArguments {
  std::string StreamPattern;
  bool ListStreams = false;
  bool ForceReadAll = false;
  bool ForceReadStreams = false;
  bool NoVerify = false;
  bool HardDelete = false;
  bool DeleteSystemStreams = false;
  bool AutoYes = false;
};

// Whether a $streams statistics reply says the projection runs: the "status" of the first
// element of its "projections" array is exactly "Running". Any other shape means it does not.
bool StreamsProjectionRunning(const nlohmann::json& stats);

class DeleteStreams : public LeafCommand {
 public:
  using LeafCommand::LeafCommand;
  std::string Help() override;
  std::string Synopsis() override { return "Deletes streams matching the specified regular expression"; }
  int Run(const std::vector<std::string>& args) override;

 private:
  enum class Answer { Yes, No, Exit };

  // Set by every reported failure that left a matching stream unhandled, so that the run ends
  // with 1 even though it went on to the next stream.
  bool failed_ = false;

  bool isStreamProjectionsRunning(Client& client);
  bool streamExists(Client& client, const std::string& name);
  Answer askToDelete(const std::string& question);
  int readStreamAndDeleteMatches(Client& client, const std::string& source, const re2::RE2& pattern,
                                 const DeleteStreamsArguments& arguments);
};

}  // namespace vantry
