// Downloads an object the way the S3 transfer manager does: the object's size first, then
// ranged GetObject requests of partSize bytes, `concurrency` at a time, each written at its
// offset; a range whose body arrives short is fetched again up to partBodyMaxRetries times.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "cloud/s3/s3_client.h"
#include "platform/positional_writer.h"

namespace vantry::s3 {

class Downloader {
 public:
  explicit Downloader(Client& client, int64_t partSize = 5242880, int concurrency = 5, int partBodyMaxRetries = 3)
      : client_(client), partSize_(partSize), concurrency_(concurrency), partBodyMaxRetries_(partBodyMaxRetries) {}

  // Returns what HeadObject said of the object (its size and metadata). inOrder, when given,
  // receives every byte written exactly once and in file order, although the ranges arrive in
  // any order: a range waits for the ones before it. sized, when given, is told the object's
  // size before any range is asked for.
  Result<HeadObjectResult> Download(const std::string& bucket, const std::string& key,
                                    platform::PositionalWriter& out,
                                    const std::function<void(const char* data, size_t size)>& inOrder = nullptr,
                                    const std::function<void(int64_t size)>& sized = nullptr);

 private:
  Client& client_;
  int64_t partSize_;
  int concurrency_;
  int partBodyMaxRetries_;
};

}  // namespace vantry::s3
