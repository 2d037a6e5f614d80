/*
 * Judges from an HTTP status or a service error code whether a failed request is worth another
 * attempt, and draws the random wait before it. Nothing here keeps state: the caller owns the
 * random engine and must guard it when threads share it.
 */
#include "cloud/s3/retry.h"

#include <algorithm>
#include <array>

namespace vantry::s3 {

bool IsRetryableStatus(int statusCode) {
  return statusCode == 500 || statusCode == 502 || statusCode == 503 || statusCode == 504 || statusCode == 429;
}

bool IsRetryableErrorCode(std::string_view code) {
  static constexpr std::array<std::string_view, 19> codes = {
      "SlowDown",
      "RequestTimeout",
      "RequestTimeoutException",
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "PriorRequestNotComplete",
      "EC2ThrottledException",
      "InternalError",
      "ServiceUnavailable",
      "IDPCommunicationError",
  };
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int attemptsMade, std::mt19937_64& rng) {
  double ceiling = double(policy.baseDelay.count());
  // Doubles once per attempt sent and stops at the cap: with the defaults, 1 attempt gives 2000
  // ms, 4 give 16000, and 5 reach 32000, which the next line cuts to 20000.
  for (int i = 0; i < attemptsMade && ceiling < double(policy.maxBackoff.count()); ++i) ceiling *= 2;
  ceiling = std::min(ceiling, double(policy.maxBackoff.count()));
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  return std::chrono::milliseconds(int64_t(jitter(rng) * ceiling));
}

}  // namespace vantry::s3
