#include "admin/commands/scavenge.h"

#include "base/strings.h"
#include "platform/console.h"
#include "web/client.h"
#include "web/url_origin.h"

namespace vantry {

std::string Scavenge::Help() {
  return R"(Usage: scavenge
	Schedule a scavenge on Vantry
Options:
  -startfromchunk	The chunk number to start the scavenge from
  -threads		The number of threads to use for the scavenge operation)";
}

int Scavenge::Run(const std::vector<std::string>& args) {
  ScavengeArguments arguments;
  FlagSet flags = NewFlagSet("scavenge");
  flags.Int64("startfromchunk", &arguments.StartFromChunk, 0);
  flags.Int64("threads", &arguments.Threads, 0);
  if (!ParseFlags(flags, args)) return 1;

  std::vector<std::string> items;
  if (arguments.StartFromChunk != 0) {
    platform::WriteAll(platform::Stream::Out, Format("start from: %lld\n", (long long)arguments.StartFromChunk));
    items.push_back(Format("startFromChunk=%lld", (long long)arguments.StartFromChunk));
  }
  if (arguments.Threads != 0) items.push_back(Format("threads=%lld", (long long)arguments.Threads));
  std::string query = items.empty() ? "" : "?" + Join(items, "&");
  std::string path = "/admin/scavenge" + query;
  platform::WriteAll(platform::Stream::Out,
                     "Sending scavenge request to '" + WithoutUserInfo(config_.ServerUrl + path) + "'\n");
  return RunSingleRequest(ui_, config_, {.name = "scavenge", .method = "POST", .path = path,
                                         .failureEndsWithNewline = true});
}

}  // namespace vantry
