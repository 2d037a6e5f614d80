#include "admin/commands/calculate_stream_size.h"

#include <cmath>

#include "cli/logger.h"
#include "base/strings.h"
#include "web/client.h"
#include "web/stream_feed.h"

namespace vantry {

namespace {

// The length of a member that must be a text.
Result<uint64_t> requiredText(const nlohmann::json& entry, const char* member, const char* missing) {
  auto it = entry.find(member);
  if (it == entry.end()) return Status::Error(missing);
  if (!it->is_string()) return Status::Error(Format("Event %s is not a text", member));
  return uint64_t(it->get_ref<const std::string&>().size());
}

Result<uint64_t> optionalText(const nlohmann::json& entry, const char* member) {
  auto it = entry.find(member);
  if (it == entry.end() || it->is_null()) return uint64_t(0);
  if (!it->is_string()) return Status::Error(Format("Event %s is not a text", member));
  return uint64_t(it->get_ref<const std::string&>().size());
}

std::string groupDigits(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

struct StreamStatistics {
  uint64_t count = 0;
  uint64_t total = 0;
  uint64_t largest = 0;
  uint64_t smallest = 0;  // 0 until the first event

  void Add(uint64_t size) {
    ++count;
    total += size;
    if (size > largest) largest = size;
    if (smallest == 0 || size < smallest) smallest = size;
  }
};

std::string sizeLine(const char* label, uint64_t bytes) {
  return std::string(label) + ": " + ReadableBytes(bytes) + " (" + WithThousandsSeparators(bytes) + " bytes)";
}

}  // namespace

Result<uint64_t> EventSize(const nlohmann::json& entry) {
  if (!entry.is_object()) return Status::Error("Event is not an object");
  auto streamId = requiredText(entry, "streamId", "Event did not have stream Id");
  if (!streamId.ok()) return streamId;
  auto eventType = requiredText(entry, "eventType", "Event did not have event type");
  if (!eventType.ok()) return eventType;
  auto data = optionalText(entry, "data");
  if (!data.ok()) return data;
  auto metadata = optionalText(entry, "metadata");
  if (!metadata.ok()) return metadata;
  return *streamId + *eventType + *data + *metadata + 82;
}

std::string WithThousandsSeparators(uint64_t n) { return groupDigits(std::to_string(n)); }

std::string WithThousandsSeparators(int64_t n) {
  if (n >= 0) return WithThousandsSeparators(uint64_t(n));
  return "-" + WithThousandsSeparators(uint64_t(0) - uint64_t(n));
}

std::string ReadableBytes(uint64_t count) {
  static const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (count < 10) return Format("%llu B", (unsigned long long)count);
  // The largest power of 1000 not above the size, found in integers so that exact powers land
  // in their own unit.
  size_t end = 0;
  uint64_t power = 1;
  while (count / power >= 1000) {
    power *= 1000;
    ++end;
  }
  double value = std::floor(double(count) / double(power) * 10 + 0.5) / 10;
  return Format(value < 10 ? "%.1f %s" : "%.0f %s", value, units[end]);
}

std::string CalculateStreamSize::Help() {
  return R"(Usage: calculate_stream_size [options]
  Calculates the size on disk of the given stream
Options:
  -streamname                 Stream Name)";
}

int CalculateStreamSize::Run(const std::vector<std::string>& args) {
  CalcStreamSizeArguments arguments;
  FlagSet flags = NewFlagSet("calculate_stream_size");
  flags.String("streamname", &arguments.StreamName, "");
  if (!ParseFlags(flags, args)) return 1;
  if (arguments.StreamName.empty()) {
    ui_.Error("[error] streamname is required");
    return 1;
  }

  const std::string& name = arguments.StreamName;
  LogLine("[info] Calculating size of stream " + name + "\n");
  Client client(config_);
  StreamStatistics stats;
  FeedWalk walk(config_.ServerUrl + "/streams/" + name + "?embed=Body");
  auto statusError = [](const HttpResponse& r) { return "Failed to get stream. HTTP error: " + r.status; };
  for (;;) {
    auto body = GetJsonObject(client, walk.Url(), statusError);
    Result<FeedPage> page = body.ok() ? ParseFeedPage(*body) : Result<FeedPage>(body.status());
    if (!page.ok()) {
      ui_.Error("[error] failed to get stream feed. details: " + page.message());
      return 1;
    }
    for (const auto& entry : page->entries) {
      auto size = EventSize(entry);
      if (!size.ok()) {
        ui_.Error("[error] failed to calculate event size. details: " + size.message());
        return 1;
      }
      stats.Add(*size);
    }
    if (page->next.empty()) break;
    if (Status outcome = FollowNextLink(walk, config_.ServerUrl, page->next); !outcome.ok()) {
      ui_.Error("[error] failed to get stream feed. details: " + outcome.message());
      return 1;
    }
  }
  // The average divides by the count, so an empty stream has nothing to report.
  if (stats.count == 0) {
    ui_.Error("[error] stream " + name + " has no events to measure");
    return 1;
  }

  LogLine("Details of '" + name + "' stream:");
  LogLine("Total number of events: " + WithThousandsSeparators(stats.count));
  LogLine(sizeLine("Total Size of stream", stats.total));
  LogLine(sizeLine("Average event size", stats.total / stats.count));
  LogLine(sizeLine("Largest event size", stats.largest));
  LogLine(sizeLine("Smallest event size", stats.smallest));
  return 0;
}

}  // namespace vantry
