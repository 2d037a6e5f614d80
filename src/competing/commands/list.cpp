/*
 * Fetches subscriptions from the server and prints them as the raw reply or as a table. Run builds
 * the URL from the options, which narrow the listing, and for text output hands the reply to
 * SubscriptionTable, which checks its shape and lets row format each subscription. Errors travel
 * back up as a Result, and the table is written only once it is complete, so a malformed reply
 * prints no partial table.
 */
#include "competing/commands/list.h"

#include "cli/tabwriter.h"
#include "platform/console.h"
#include "web/client.h"
#include "web/json_text.h"

namespace vantry::competing {

namespace {

// A missing member reads as null, so the callers' type checks also cover absence. The result
// refers into object or to the shared static null, so object must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
  static const nlohmann::json null;
  auto it = object.find(name);
  return it == object.end() ? null : *it;
}

// The event numbers count from 0; the table shows how many messages that makes.
Result<std::string> countFrom(const nlohmann::json& object, const char* name) {
  const auto& value = member(object, name);
  // A number of 41 shows as 42; a missing or null one is an error, not 0.
  if (!value.is_number()) return Status::Error(std::string("\"") + name + "\" is not a number");
  return FormatDouble(value.get<double>() + 1);
}

Result<std::string> row(const nlohmann::json& subscription, bool single) {
  if (!subscription.is_object()) return Status::Error("a subscription is not a JSON object");
  auto known = countFrom(subscription, "lastKnownEventNumber");
  if (!known.ok()) return known;
  auto current = countFrom(subscription, "lastProcessedEventNumber");
  if (!current.ok()) return current;
  std::string connections;
  // The info reply of one subscription lists its connections, so they are counted; the entries of
  // an array reply carry a ready count instead.
  if (single) {
    const auto& list = member(subscription, "connections");
    if (!list.is_array()) return Status::Error("\"connections\" is not an array");
    connections = std::to_string(list.size());
  } else {
    connections = FormatJsonValue(member(subscription, "connectionCount"));
  }
  // These cells show whatever the reply holds, whereas the event numbers must be numbers. The
  // order below has to follow the nine columns of the header in SubscriptionTable.
  auto text = [&](const char* name) { return FormatJsonValue(member(subscription, name)); };
  return text("groupName") + "\t" + text("eventStreamId") + "\t" + text("averageItemsPerSecond") + "\t" + *known +
         "\t" + *current + "\t" + text("totalInFlightMessages") + "\t" + connections + "\t" + text("status") + "\t" +
         text("totalItemsProcessed") + "\n";
}

}  // namespace

Result<std::string> SubscriptionTable(const std::string& body, bool single) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.status();
  // The single flag and the reply's shape must agree: one object for a subscription's info, an
  // array otherwise.
  if (single ? !parsed->is_object() : !parsed->is_array())
    return Status::Error(single ? "the reply is not a JSON object" : "the reply is not a JSON array");

  TabWriter writer(4);
  writer.Write("Group\tStream ID\tRate\tKnown Msgs\tCurrent Msgs\tIn Flight Msgs\tConnections\tStatus\t# of Msgs\n");
  if (!single) {
    for (const auto& subscription : *parsed) {
      auto line = row(subscription, false);
      if (!line.ok()) return line;
      writer.Write(*line);
    }
    writer.Write("\n");
    return writer.Flush();
  }
  auto line = row(*parsed, true);
  if (!line.ok()) return line;
  const auto& settings = member(*parsed, "config");
  if (!settings.is_object()) return Status::Error("\"config\" is not an object");
  writer.Write(*line);
  writer.Write("\n\nConfiguration\n\n");
  for (const auto& [name, value] : settings.items()) writer.Write(name + "\t" + FormatJsonValue(value) + "\n");
  writer.Write("\n");
  return writer.Flush();
}

std::string List::Help() {
  return R"(Usage: list [options]
	List the subscriptions
Options
  -streamid             The name of the stream to list subscriptions for
  -subscription_name    The name of the subscription to list)";
}

int List::Run(const std::vector<std::string>& args) {
  ListArguments arguments;
  FlagSet flags = NewFlagSet("list");
  flags.String("streamid", &arguments.StreamID, "");
  flags.String("subscription_name", &arguments.SubscriptionName, "");
  if (!ParseFlags(flags, args)) return 1;
  // Without the stream the name would land in the stream's place in the URL, as
  // /subscriptions/NAME/info.
  if (!arguments.SubscriptionName.empty() && arguments.StreamID.empty()) {
    ui_.Error("streamid is required when specifying subscription_name");
    return 1;
  }

  std::string url = config_.ServerUrl + "/subscriptions";
  if (!arguments.StreamID.empty()) url += "/" + arguments.StreamID;
  if (!arguments.SubscriptionName.empty()) url += "/" + arguments.SubscriptionName + "/info";
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  auto response = Client(config_).PerformRequest(std::move(request));
  if (!response.ok()) {
    ui_.Error("[error] failed to issue list competing consumers request. details: " + response.message());
    return 1;
  }
  // A refusal (a wrong password, a missing stream) is no listing, in any output setting: a script
  // must not take it for one.
  if (response->statusCode < 200 || response->statusCode > 299) {
    ui_.Error("[error] list competing consumers request failed. HTTP Status: " + response->status);
    return 1;
  }
  // Any setting other than text, not just json, prints the body unparsed.
  if (config_.Output != "text") {
    platform::WriteAll(platform::Stream::Out, response->body + "\n");
    return 0;
  }
  // The same condition that added /info to the URL picks the one-object form of the table.
  auto table = SubscriptionTable(response->body, !arguments.SubscriptionName.empty());
  if (!table.ok()) {
    ui_.Error("[error] failed to parse competing consumers response as JSON. details: " + table.message());
    return 1;
  }
  platform::WriteAll(platform::Stream::Out, *table);
  return 0;
}

}  // namespace vantry::competing
