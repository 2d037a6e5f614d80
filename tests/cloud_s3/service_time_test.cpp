// Times as S3 and Azure write them, by which leftovers of killed runs are judged.
#include <gtest/gtest.h>

#include "cloud/service_time.h"

namespace vantry {
namespace {

TEST(ServiceTime, HttpDatesAndIsoTimes) {
  struct Case {
    const char* text;
    std::optional<int64_t> http, iso;
  } cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0, std::nullopt},
      {"Mon, 03 Jun 2024 10:30:00 GMT", 1717410600, std::nullopt},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199, std::nullopt},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800, std::nullopt},
      {"2024-06-03T10:30:00.000Z", std::nullopt, 1717410600},
      {"2024-06-03T10:30:00Z", std::nullopt, 1717410600},
      {"2024-06-03T10:30:00.123456Z", std::nullopt, 1717410600},
      // Not times, or not in these forms: never taken for one.
      {"", std::nullopt, std::nullopt},
      {"Mon, 03 Jun 2024 10:30:00 UTC", std::nullopt, std::nullopt},
      {"Mon, 3 Jun 2024 10:30:00 GMT", std::nullopt, std::nullopt},
      {"Mon, 31 Jun 2024 10:30:00 GMT", std::nullopt, std::nullopt},
      {"Mon, 03 Jun 2024 24:00:00 GMT", std::nullopt, std::nullopt},
      {"2024-13-03T10:30:00Z", std::nullopt, std::nullopt},
      {"2024-06-03T10:30:00.Z", std::nullopt, std::nullopt},
      {"2024-06-03T10:30:00+01:00", std::nullopt, std::nullopt},
      {"2024-06-03 10:30:00Z", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.http) << c.text;
    EXPECT_EQ(ParseIsoTime(c.text), c.iso) << c.text;
  }
}

}  // namespace
}  // namespace vantry
