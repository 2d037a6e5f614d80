#include "admin/commands/delete_streams.h"

#include <re2/re2.h>

#include <optional>
#include <unordered_set>

#include "cli/required_options.h"
#include "base/strings.h"
#include "web/http.h"
#include "web/stream_feed.h"

namespace vantry {

namespace {

// Names taken from the server's feed go into the path as one segment, so that "/", "?", "#"
// and "%" stay part of the name.
std::string streamUrl(const Config& config, const std::string& name) {
  return config.ServerUrl + "/streams/" + PathSegmentEscape(name);
}

}  // namespace

bool StreamsProjectionRunning(const nlohmann::json& stats) {
  if (!stats.is_object()) return false;
  auto projections = stats.find("projections");
  if (projections == stats.end() || !projections->is_array() || projections->empty()) return false;
  const auto& first = projections->front();
  if (!first.is_object()) return false;
  auto status = first.find("status");
  return status != first.end() && status->is_string() && status->get<std::string>() == "Running";
}

// The blank line of the help keeps its tab and two spaces.
std::string DeleteStreams::Help() {
  return R"(Usage: delete_streams [options]
	  Deletes streams matching the specified regular expression
	Options:
	  -pattern            Regular expression that the streams must match
	  -list               Only list the streams matching the pattern, do not delete them
	  -fromall            Force read stream names from $all
	  -fromstreams        Force read stream names from $streams
	  -noverify           Does not verify if the stream exists (faster)
	  
	   USE THE FOLLOWING OPTIONS WITH CAUTION!
	  -hard               Hard delete the streams (Default: soft delete)
	  -system             Include system streams (starting with $) for deletion
	  -y                  Automatically confirm prompt to delete a stream)";
}

int DeleteStreams::Run(const std::vector<std::string>& args) {
  DeleteStreamsArguments arguments;
  FlagSet flags = NewFlagSet("deletestreams");
  flags.String("pattern", &arguments.StreamPattern, "");
  flags.Bool("list", &arguments.ListStreams, false);
  flags.Bool("fromall", &arguments.ForceReadAll, false);
  flags.Bool("fromstreams", &arguments.ForceReadStreams, false);
  flags.Bool("noverify", &arguments.NoVerify, false);
  flags.Bool("hard", &arguments.HardDelete, false);
  flags.Bool("system", &arguments.DeleteSystemStreams, false);
  flags.Bool("y", &arguments.AutoYes, false);
  if (!ParseFlags(flags, args)) return 1;

  if (!RequireOptions(ui_, {{"pattern", arguments.StreamPattern}})) return 1;

  RE2::Options options;
  options.set_log_errors(false);
  RE2 pattern(arguments.StreamPattern, options);
  if (!pattern.ok()) {
    ui_.Error("Invalid regular expression: " + arguments.StreamPattern);
    return -1;
  }

  // A server URL that no request can be built on ends the command before anything is sent.
  if (Status url = ValidateUrl(EncodeUnsafeUrlBytes(config_.ServerUrl + "/streams/$all")); !url.ok()) {
    ui_.Error("[error] invalid server URL. details: " + url.message());
    return 1;
  }

  ui_.Info(std::string(arguments.ListStreams ? "Listing" : "Deleting") +
           " streams matching regular expression: " + arguments.StreamPattern);

  Client client(config_);
  std::string source;
  if (arguments.ForceReadAll) {
    source = "$all";
    ui_.Info("Reading stream names from $all, this may take a while...");
  } else if (arguments.ForceReadStreams) {
    source = "$streams";
    ui_.Info("Reading stream names from $streams");
  } else if (arguments.DeleteSystemStreams) {
    source = "$all";
    ui_.Info("Reading stream names from $all (since -system was specified), this may take a while...");
  } else if (isStreamProjectionsRunning(client) && streamExists(client, "$streams")) {
    source = "$streams";
    ui_.Info("Reading stream names from $streams");
  } else {
    source = "$all";
    ui_.Info("Reading stream names from $all, this may take a while... For faster deletions, please run the $streams projection");
  }
  return readStreamAndDeleteMatches(client, source, pattern, arguments);
}

bool DeleteStreams::isStreamProjectionsRunning(Client& client) {
  HttpRequest request;
  request.method = "GET";
  request.url = config_.ServerUrl + "/projection/$streams/statistics";
  request.headers.emplace_back("Accept", "application/json");
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) {
    ui_.Error("[error] failed to read the $streams projection stats. details: " + response.message());
    return false;
  }
  if (response->statusCode != 200) {
    ui_.Error("HTTP error reading the $streams projection stats. HTTP status code " + response->status);
    return false;
  }
  auto stats = ParseJsonObject(response->body);
  if (!stats.ok()) {
    ui_.Error("[error] failed to parse JSON response from $streams projection stats. details: " + stats.message());
    return false;
  }
  return StreamsProjectionRunning(*stats);
}

bool DeleteStreams::streamExists(Client& client, const std::string& name) {
  HttpRequest request;
  request.method = "GET";
  request.url = streamUrl(config_, name);
  request.headers.emplace_back("Accept", "application/vnd.vantry.atom+json");
  auto response = client.PerformRequest(std::move(request));
  if (!response.ok()) {
    ui_.Error("[error] failed to read stream " + name + ": " + response.message());
    failed_ = true;
    return false;
  }
  return response->statusCode >= 200 && response->statusCode <= 299;
}

DeleteStreams::Answer DeleteStreams::askToDelete(const std::string& question) {
  for (;;) {
    auto answer = ui_.Ask(question);
    if (!answer.ok()) {
      ui_.Error("[error] failed to obtain input. details: " + answer.message());
      // Once input has ended (or cannot be read) no answer will ever come; stopping as if the
      // operator had typed exit keeps the question from repeating forever, and the stream left
      // undecided makes the run a failure.
      if (answer.status().kind() != StatusKind::Interrupted) {
        failed_ = true;
        return Answer::Exit;
      }
      continue;
    }
    const std::string& text = *answer;
    if (text == "y") return Answer::Yes;
    if (text == "n") return Answer::No;
    if (text == "exit") return Answer::Exit;
  }
}

int DeleteStreams::readStreamAndDeleteMatches(Client& client, const std::string& source, const RE2& pattern,
                                              const DeleteStreamsArguments& arguments) {
  const std::string kind = arguments.HardDelete ? "Hard" : "Soft";
  std::unordered_set<std::string> processed;
  size_t deleted = 0;
  bool exitRequested = false;
  auto fail = [&](const std::string& details) {
    ui_.Error("[error] failed to get the " + source + " stream. details: " + details);
  };

  FeedWalk walk(config_.ServerUrl + "/streams/" + source + "?embed=body");
  for (;;) {
    auto body = GetJsonObject(client, walk.Url(),
                              [&](const HttpResponse& r) { return StreamPageStatusError(walk.Url(), r); });
    if (!body.ok()) {
      fail(body.message());
      return 1;
    }
    // The page is checked whole before anything on it is acted upon.
    auto page = ParseFeedPage(*body);
    if (!page.ok()) {
      fail(page.message());
      return 1;
    }
    std::vector<std::optional<std::string>> names;
    names.reserve(page->entries.size());
    for (const auto& entry : page->entries) {
      auto name = EntryStreamId(entry);
      if (!name.ok()) {
        fail(name.message());
        return 1;
      }
      names.push_back(std::move(name).value());
    }
    const bool lastPage = page->next.empty();
    if (!lastPage) {
      if (Status next = FollowNextLink(walk, config_.ServerUrl, page->next); !next.ok()) {
        fail(next.message());
        return 1;
      }
    }

    for (const auto& name : names) {
      if (!name || processed.count(*name) || !RE2::PartialMatch(*name, pattern)) continue;
      if (!arguments.DeleteSystemStreams && StartsWith(*name, "$")) continue;
      // A name that fails the check is not remembered, so it is checked again when it recurs.
      if (!arguments.NoVerify && !streamExists(client, *name)) continue;
      processed.insert(*name);
      if (arguments.ListStreams) {
        ui_.Output(*name);
        continue;
      }
      Answer answer = Answer::Yes;
      if (arguments.AutoYes) {
        ui_.Output("\n" + kind + " deleting stream: " + *name);
      } else {
        answer = askToDelete("\n" + kind + " delete stream " + *name + "? [y/n/exit]");
      }
      if (answer == Answer::Exit) {
        exitRequested = true;
        break;
      }
      if (answer == Answer::No) continue;
      if (Status status = DeleteStreamAt(client, streamUrl(config_, *name), arguments.HardDelete); !status.ok()) {
        ui_.Error("[error] failed to delete stream " + *name + ". details: " + status.message());
        failed_ = true;
        continue;
      }
      ui_.Output("Success!");
      ++deleted;
    }

    if (exitRequested) {
      ui_.Info("Exit requested");
      break;
    }
    if (lastPage) break;
  }
  ui_.Output(Format("\nProcessed %zu streams, %zu deleted", processed.size(), deleted));
  return failed_ ? 1 : 0;
}

}  // namespace vantry
