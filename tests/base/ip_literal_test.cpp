#include "base/ip_literal.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(IpLiteral, AcceptsExactlyOneAddress) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* text;
    Bytes bytes;
  } good[] = {
      {"127.0.0.1", {127, 0, 0, 1}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"::", Bytes(16, 0)},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1::", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fe80::1:2", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"2001:DB8:0:0:0:0:0:ff", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}},
      {"::ffff:10.1.2.3", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}},
      {"1:2:3:4:5:6:1.2.3.4", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
  };
  for (const auto& c : good) {
    auto got = ParseIpLiteral(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
  for (const char* bad : {"", " 127.0.0.1", "127.0.0.1 ", "127.0.0", "127.0.0.1.1", "256.0.0.1", "01.2.3.4",
                          "1..2.3", "1.2.3.-4", "localhost", ":", ":::", "1:2", "1::2::3", "12345::",
                          "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8", "::1.2.3", "1.2.3.4::", "fe80::1%eth0",
                          "1:2:3:4:5:1.2.3.4", "::g", "1:", ":1"})
    EXPECT_FALSE(ParseIpLiteral(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vantry
