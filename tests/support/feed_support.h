// Feed pages for the stream maintenance tests, and a compact trace of what the server received.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_server.h"

namespace vantry::test {

// A page with a self link and, when next is not empty, a next link with that uri.
inline std::string FeedPage(const nlohmann::json& entries, const std::string& next = "") {
  nlohmann::json links = nlohmann::json::array({{{"relation", "self"}, {"uri", "http://ignored/self"}}});
  if (!next.empty()) links.push_back({{"relation", "next"}, {"uri", next}});
  return nlohmann::json{{"links", links}, {"entries", entries}, {"title", "feed"}}.dump();
}

// Entries naming these streams.
inline nlohmann::json Entries(const std::vector<std::string>& ids) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& id : ids) entries.push_back({{"streamId", id}, {"eventType", "e"}});
  return entries;
}

// One line per request: method, target, and the headers the stream commands set.
inline std::vector<std::string> Trace(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) {
    std::string line = r.method + " " + r.target;
    if (r.HasHeader("Accept")) line += " accept=" + r.Header("Accept");
    if (r.HasHeader("Vantry-HardDelete")) line += " hard=" + r.Header("Vantry-HardDelete");
    if (r.HasHeader("Content-Type")) line += " type=" + r.Header("Content-Type");
    out.push_back(line);
  }
  return out;
}

}  // namespace vantry::test
