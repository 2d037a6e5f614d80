// The calendar, the times services write and the layouts this program writes.
#include <gtest/gtest.h>

#include "base/time.h"

namespace vantry {
namespace {

TEST(Time, HttpDatesAndIsoTimes) {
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
    EXPECT_EQ(ParseIso8601(c.text), c.iso) << c.text;
  }
}

TEST(Time, IsoTimesWithOffsets) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-02T00:00:01Z", 86401},
      {"2024-02-29T12:00:00.123Z", 1709208000},
      {"2024-02-29T13:00:00+01:00", 1709208000},
      {"2024-02-29T11:30:00-00:30", 1709208000},
      {"2024-02-29T12:00:00z", 1709208000},
      {"2024-02-29T12:00:00", 1709208000},
      {"tomorrow", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-02-29T13:00:00+0100", std::nullopt},
      {"2024-02-29T13:00:00+01:0x", std::nullopt},
      {" 2024-02-29T12:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIso8601(c.text, /*offsets=*/true), c.seconds) << c.text;
}

TEST(Time, CalendarRoundTripsAndLayouts) {
  // Across the ends of months, leap years and the eras of 400 years, before 1970 too.
  for (int64_t days : {-719468, -141428, -1, 0, 59, 60, 365, 11016, 19782, 2932896}) {
    const CivilTime t = UtcFromUnix(days * 86400 + 3723);
    EXPECT_EQ(DaysFromCivil(t.year, t.month, t.day), days);
    EXPECT_EQ(UnixFromUtc(t), days * 86400 + 3723);
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 3723);
  }
  // Months and days beyond their ranges count on.
  EXPECT_EQ(DaysFromCivil(2023, 13, 1), DaysFromCivil(2024, 1, 1));
  EXPECT_EQ(DaysFromCivil(2024, 0, 1), DaysFromCivil(2023, 12, 1));
  EXPECT_EQ(DaysFromCivil(2024, 3, 0), DaysFromCivil(2024, 2, 29));
  EXPECT_EQ(DaysFromCivil(2024, 1, 367), DaysFromCivil(2025, 1, 1));

  const int64_t moment = 1255369800;  // Mon, 12 Oct 2009 17:50:00 UTC
  EXPECT_EQ(FormatHttpDate(moment), "Mon, 12 Oct 2009 17:50:00 GMT");
  EXPECT_EQ(FormatAmzDate(moment), "20091012T175000Z");
  EXPECT_EQ(FormatIso8601(moment + 5), "2009-10-12T17:50:05Z");
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(moment)), moment);
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  const CivilTime civil{2021, 3, 4, 5, 6, 7};
  EXPECT_EQ(FormatLogStamp(civil), "2021/03/04 05:06:07");
  EXPECT_EQ(FormatFileStamp(civil), "2021-03-04-05_06_07");
}

}  // namespace
}  // namespace vantry
