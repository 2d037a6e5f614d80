// The lock objects of backups and restores as a scripted S3 server keeps them: GetObject,
// DeleteObject, and PutObject honouring "If-None-Match: *".
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"

namespace vantry::test {

class FakeLockObjects {
 public:
  // Whether the request is for a lock object: a key whose last element is the lock's name.
  static bool IsLockRequest(const RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    const std::string name = "/.vantry-cli-lock";
    return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
  }
  static std::vector<RecordedRequest> Without(const std::vector<RecordedRequest>& requests) {
    std::vector<RecordedRequest> kept;
    for (const auto& r : requests)
      if (!IsLockRequest(r)) kept.push_back(r);
    return kept;
  }

  // The answer to a lock object's request, dated when date is given; nothing for the others.
  std::optional<FakeResponse> Answer(const RecordedRequest& r, const std::string& date = "") {
    if (!IsLockRequest(r)) return std::nullopt;
    FakeResponse answer = answerUndated(r);
    if (!date.empty()) answer.headers.emplace_back("Date", date);
    return answer;
  }

  // The lock objects held now, by path ("/bucket/prefix/.vantry-cli-lock").
  std::map<std::string, std::string> Objects() {
    std::lock_guard<std::mutex> lock(mutex_);
    return objects_;
  }

 private:
  FakeResponse answerUndated(const RecordedRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = request.target.substr(0, request.target.find('?'));
    auto it = objects_.find(key);
    if (request.method == "GET") {
      if (it == objects_.end()) return FakeResponse{404, "<Error><Code>NoSuchKey</Code></Error>", "application/xml", {}};
      return FakeResponse{200, it->second, "application/octet-stream", {}};
    }
    if (request.method == "PUT") {
      if (request.Header("If-None-Match") == "*" && it != objects_.end())
        return FakeResponse{412, "<Error><Code>PreconditionFailed</Code></Error>", "application/xml", {}};
      objects_[key] = request.body;
      return FakeResponse{200, "", "", {{"ETag", "\"lock\""}}};
    }
    if (request.method == "DELETE") {
      objects_.erase(key);
      return FakeResponse{204, "", "", {}};
    }
    return FakeResponse{405, "", "", {}};
  }

  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
};

}  // namespace vantry::test
