// When an S3 request is tried again, and how long to wait before it.
#pragma once

#include <chrono>
#include <random>
#include <string_view>

namespace vantry::s3 {

struct RetryPolicy {
  int maxAttempts = 10;
  // The wait before attempt n+1 is uniformly random in [0, min(maxBackoff, baseDelay * 2^n)).
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxBackoff{20000};
};

// 500, 502, 503, 504 and 429.
bool IsRetryableStatus(int statusCode);
// The throttling and timeout error codes of the service (SlowDown, RequestTimeout, Throttling...).
bool IsRetryableErrorCode(std::string_view code);

// attemptsMade >= 1: the number of attempts already sent.
std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int attemptsMade, std::mt19937_64& rng);

}  // namespace vantry::s3
