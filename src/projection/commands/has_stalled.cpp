#include "projection/commands/has_stalled.h"

#include "cli/logger.h"
#include "cli/required_options.h"
#include "web/client.h"
#include "web/url_origin.h"

namespace vantry::projections {

std::string HasStalled::Help() {
  return R"(Usage: has_stalled [options]
	Determines whether a projection has possibly stalled
Options:
  -name					The projection name)";
}

vantry::Result<PageReply> HasStalled::get(const std::string& url) {
  auto response = Client(config_).PerformRequest(
      {.method = "GET", .url = url, .headers = {{"Accept", "application/json"}}});
  if (!response.ok()) return response.status();
  return PageReply{response->statusCode, response->status, std::move(response->body)};
}

int HasStalled::Run(const std::vector<std::string>& args) {
  HasStalledArguments arguments;
  FlagSet flags = NewFlagSet("has_stalled");
  flags.String("name", &arguments.ProjectionName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (!RequireOptions(ui_, {{"name", arguments.ProjectionName}})) return 1;

  auto reply = get(config_.ServerUrl + "/projection/" + arguments.ProjectionName);
  if (!reply.ok()) {
    ui_.Error("[error] failed to read projection status. details: " + reply.message());
    return 1;
  }
  if (reply->statusCode != 200) {
    ui_.Error("[error] failed to read projection status: " + reply->status + "\n");
    return 1;
  }
  LogLine("[info] projection status successfully read");
  std::string position = ParseProjectionStatus(reply->body).Position;
  if (IsLogPosition(position)) return checkAllEvents(arguments.ProjectionName, position);
  return checkStreams(arguments.ProjectionName, position);
}

int HasStalled::checkAllEvents(const std::string& name, const std::string& position) {
  auto log = ParseLogPosition(position);
  if (!log.ok()) {
    ui_.Error("[error] " + log.message());
    return 1;
  }
  PageFetcher fetch = [this](const std::string& url) { return get(url); };
  auto newest = WalkToNonSystemEvent(config_.ServerUrl + "/streams/$all/head/backward/1?embed=body",
                                     config_.ServerUrl, fetch);
  if (!newest.ok()) {
    ui_.Error("[error] " + newest.message());
    return 1;
  }
  auto processed = WalkToNonSystemEvent(
      config_.ServerUrl + "/streams/$all/" + LogPositionText(*log) + "/forward/1?embed=body", config_.ServerUrl, fetch);
  if (!processed.ok()) {
    ui_.Error("[error] " + processed.message());
    return 1;
  }
  bool same = processed->StreamId == newest->StreamId &&
              processed->PositionEventNumber == newest->PositionEventNumber;
  LogLine("[info] The projection: " + name + (same ? " appears to be fine" : " appears to be unresponsive") +
          ". The last event it processed is: " + FormatEntry(*processed) +
          ". The last non-system event is: " + FormatEntry(*newest));
  return 0;
}

int HasStalled::checkStreams(const std::string& name, const std::string& position) {
  auto streams = ParseStreamPositions(position);
  if (!streams.ok()) {
    ui_.Error("[error] " + streams.message());
    return 1;
  }
  for (const StreamPosition& stream : *streams) {
    // The name comes from the server's reply, so it goes into the path as one escaped segment.
    std::string url = config_.ServerUrl + "/streams/" + PathSegmentEscape(stream.StreamId) +
                      "/head/backward/1?embed=body";
    auto reply = get(url);
    if (!reply.ok()) {
      ui_.Error("[error] failed to read " + WithoutUserInfo(url) + ". details: " + reply.message());
      return 1;
    }
    if (reply->statusCode == 200) LogLine("[info] last event from " + stream.StreamId + " successfully read");
    auto last = LastEventNumber(url, *reply);
    if (!last.ok()) {
      ui_.Error("[error] " + last.message());
      return 1;
    }
    std::string at = std::to_string(*last), read = std::to_string(stream.Position);
    if (stream.Position < *last)
      LogLine("[info] The stream: " + stream.StreamId + " is at " + at + " and the projection last read " + read +
              ". The projection is possibly unresponsive");
    else
      LogLine("[info] The projection: " + name + " appears to be fine. The position of its stream: " +
              stream.StreamId + " is at " + at + " and the projection is at " + read);
  }
  return 0;
}

}  // namespace vantry::projections
