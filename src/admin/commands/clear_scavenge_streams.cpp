#include "admin/commands/clear_scavenge_streams.h"

#include <unordered_set>

#include "cli/logger.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "web/client.h"
#include "web/http.h"
#include "web/stream_feed.h"

namespace vantry {

namespace {

// The scavenge history streams a page of $all names, once for each of their events.
Result<std::vector<std::string>> historyStreams(const FeedPage& page) {
  std::vector<std::string> ids;
  for (const auto& entry : page.entries) {
    auto id = EntryStreamId(entry);
    if (!id.ok()) return id.status();
    if (*id && StartsWith(**id, "$scavenges-")) ids.push_back(std::move(**id));
  }
  return ids;
}

Status postIndexInitialized(Client& client, const Config& config) {
  auto eventId = NewUuidV4();
  if (!eventId.ok()) return eventId.status();
  HttpRequest request;
  request.method = "POST";
  request.url = config.ServerUrl + "/streams/$scavenges";
  request.headers.emplace_back("Content-Type", "application/vnd.vantry.event+json");
  request.body = ScavengeIndexInitializedEvent(*eventId);
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) return response.status();
  if (response->statusCode != 200 && response->statusCode != 201)
    return Status::Error("HTTP error. Status: " + response->status);
  return Status::Ok();
}

}  // namespace

std::string ScavengeIndexInitializedEvent(const std::string& eventId) {
  return "[{\n\t\"eventType\":\"$scavengeIndexInitialized\",\n\t\"eventId\":\"" + eventId +
         "\",\n\t\"data\":{}\n}]";
}

int ClearScavengeStreams::Run(const std::vector<std::string>& args) {
  FlagSet flags = NewFlagSet("clear_scavenge_streams");
  if (!ParseFlags(flags, args)) return 1;

  ui_.Warn("[warning] having the admin UI open while running this command may cause temporary issues in the UI");
  Client client(config_);
  FeedWalk walk(config_.ServerUrl + "/streams/$all?embed=body");
  // A stream is asked to be deleted once per event, so a later request for it may fail once an
  // earlier one succeeded; only a stream that no request removed makes the run a failure.
  std::unordered_set<std::string> deleted, undeleted;
  for (;;) {
    const std::string url = walk.Url();
    auto body = GetJsonObject(client, url, [&](const HttpResponse& r) { return StreamPageStatusError(url, r); });
    Result<FeedPage> page = body.ok() ? ParseFeedPage(*body) : Result<FeedPage>(body.status());
    auto history = page.ok() ? historyStreams(*page) : Result<std::vector<std::string>>(page.status());
    if (!history.ok()) {
      ui_.Error("[error] failed to get the $all stream. details: " + history.message());
      return 1;
    }
    const bool lastPage = page->next.empty();
    if (!lastPage) {
      if (Status outcome = FollowNextLink(walk, config_.ServerUrl, page->next); !outcome.ok()) {
        ui_.Error("[error] failed to get the $all stream. details: " + outcome.message());
        return 1;
      }
    }
    // A history stream is asked to be deleted once for each of its events on the pages.
    for (const auto& id : *history) {
      if (Status outcome = DeleteStreamAt(client, config_.ServerUrl + "/streams/" + PathSegmentEscape(id));
          !outcome.ok()) {
        ui_.Error("[error] failed to delete stream " + id + ". details: " + outcome.message());
        if (!deleted.count(id)) undeleted.insert(id);
      } else {
        deleted.insert(id);
        undeleted.erase(id);
      }
    }
    if (lastPage) break;
  }

  if (Status outcome = DeleteStreamAt(client, config_.ServerUrl + "/streams/$scavenges"); !outcome.ok()) {
    ui_.Error("[error] failed to delete $scavenges stream. details " + outcome.message());
    return 1;
  }

  if (Status posted = postIndexInitialized(client, config_); !posted.ok()) {
    ui_.Error("[error] failed to post $scavengeInitialisedEvent to $scavenges stream. details " + posted.message());
    return 1;
  }
  LogLine("[info] finished cleaning scavenge streams");
  return undeleted.empty() ? 0 : 1;
}

}  // namespace vantry
