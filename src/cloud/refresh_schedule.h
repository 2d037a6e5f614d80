// When temporary credentials (S3 session credentials, Microsoft Entra ID tokens) are asked for
// again: shortly before they expire, so that no request goes out with credentials about to lapse.
#pragma once

#include <algorithm>
#include <chrono>

namespace vantry {

// Credentials are replaced this long before they expire...
inline constexpr std::chrono::seconds kRefreshBeforeExpiry{300};
// ...and after a failed refresh, credentials still valid are used this long before the next try,
// rather than every request of an upload waiting on the refresh.
inline constexpr std::chrono::seconds kRetryAfterFailedRefresh{10};

// The time to fetch again credentials fetched at `now` that expire at `expiration`. Those that
// live shorter than twice the margin are replaced after half their life, so that each set is used
// for a while before the next is asked for; those that already look expired (this clock runs
// ahead of the issuer's) are used for a while too, rather than asked for at every request.
template <typename Clock>
typename Clock::time_point RefreshTime(typename Clock::time_point now, typename Clock::time_point expiration,
                                       std::chrono::seconds refreshBefore = kRefreshBeforeExpiry) {
  auto lifetime = expiration - now;
  if (lifetime <= Clock::duration::zero()) return now + kRetryAfterFailedRefresh;
  return expiration - std::min<typename Clock::duration>(refreshBefore, lifetime / 2);
}

}  // namespace vantry
