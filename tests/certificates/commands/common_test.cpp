#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstdlib>

#include "certificates/commands/common.h"
#include "base/strings.h"
#include "x509_helpers.h"

namespace vantry::certificates {
namespace {

BignumPtr bn(const char* hex) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, hex);
  return BignumPtr(b);
}

std::string sha256Hex(const std::vector<unsigned char>& bytes) {
  unsigned char d[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return test::Hex(d, n);
}

TEST(KeyId, IsTheDigestOfModulusTimesTwoToThe32PlusExponent) {
  struct Case {
    const char* modulus;
    const char* exponent;
    std::vector<unsigned char> value;  // modulus * 2^32 + exponent, big-endian, no leading zeros
  } cases[] = {
      {"0102", "10001", {0x01, 0x02, 0x00, 0x01, 0x00, 0x01}},
      // The leading zero byte that a DER integer would carry is not part of the value.
      {"00FF", "3", {0xFF, 0x00, 0x00, 0x00, 0x03}},
      // An exponent of 2^32 or more overlaps the modulus: the two are added, not concatenated.
      {"1", "100000005", {0x02, 0x00, 0x00, 0x00, 0x05}},
  };
  for (const auto& c : cases) {
    auto id = generateKeyIDFromRSAPublicKey(bn(c.modulus).get(), bn(c.exponent).get());
    EXPECT_EQ(test::Hex(id.data(), id.size()), sha256Hex(c.value)) << c.modulus << " " << c.exponent;
  }
}

class LocalTime : public ::testing::Test {
 protected:
  void use(const char* tz) {
    vantry::test::SetEnv("TZ", tz);
    tzset();
  }
  void TearDown() override {
    if (saved_) vantry::test::SetEnv("TZ", saved_->c_str());
    else vantry::test::UnsetEnv("TZ");
    tzset();
  }
  std::time_t local(int year, int mo, int digits, int high, int mi, int size) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = digits;
    tm.tm_hour = high;
    tm.tm_min = mi;
    tm.tm_sec = size;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }

 private:
  std::optional<std::string> saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(LocalTime, CalendarArithmeticNormalisesTheLocalDate) {
  use("UTC");
  struct Case {
    int years;
    int64_t days;
    int from[6], to[6];
  } cases[] = {
      {5, 0, {2024, 2, 29, 12, 30, 15}, {2029, 3, 1, 12, 30, 15}},
      {1, 0, {2024, 2, 29, 0, 0, 0}, {2025, 3, 1, 0, 0, 0}},
      {1, 0, {2023, 3, 1, 8, 0, 0}, {2024, 3, 1, 8, 0, 0}},
      {0, 1, {2023, 12, 31, 23, 59, 59}, {2024, 1, 1, 23, 59, 59}},
      {0, 366, {2024, 1, 1, 0, 0, 0}, {2025, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto got = addCalendar(local(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5]), c.years, c.days);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(*got, local(c.to[0], c.to[1], c.to[2], c.to[3], c.to[4], c.to[5]))
        << c.from[0] << "-" << c.from[1] << "-" << c.from[2] << " +" << c.years << "y" << c.days << "d";
  }
}

TEST_F(LocalTime, ADayKeepsTheWallClockAcrossADaylightSavingChange) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime of Windows takes no zone names from TZ";
#endif
  if (!test::Exists("/usr/share/zoneinfo/Europe/London")) GTEST_SKIP() << "no time zone data";
  use("Europe/London");
  // The clocks went forward on 31 March 2024: that day had 23 hours.
  auto got = addCalendar(local(2024, 3, 30, 12, 0, 0), 0, 1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, local(2024, 3, 31, 12, 0, 0));
  EXPECT_EQ(*got - local(2024, 3, 30, 12, 0, 0), 23 * 3600);
}

TEST_F(LocalTime, AValidityBeyondTheYear9999IsAnErrorNotAWrappedDate) {
  use("UTC");
  for (int64_t days : {int64_t(3'000'000), int64_t(1) << 40, INT64_MAX}) {
    auto got = addCalendar(local(2024, 1, 1, 0, 0, 0), 0, days);
    EXPECT_FALSE(got.ok()) << days;
    EXPECT_EQ(got.message(), "the validity period must end before the year 10000");
  }
}

TEST(AddressLists, AreSplitAtEveryCommaAndTakenAsTheyStand) {
  EXPECT_TRUE(parseIPAddresses("")->empty());
  EXPECT_TRUE(parseDNSNames("")->empty());
  EXPECT_EQ(*parseDNSNames("localhost,*.Node-1.example,10"),
            (std::vector<std::string>{"localhost", "*.Node-1.example", "10"}));

  auto ips = parseIPAddresses("127.0.0.1,::1");
  ASSERT_TRUE(ips.ok());
  ASSERT_EQ(ips->size(), 2u);
  EXPECT_EQ((*ips)[0], (std::vector<uint8_t>{127, 0, 0, 1}));
  EXPECT_EQ((*ips)[1].size(), 16u);

  struct Case {
    const char* text;
    const char* err;
  } bad[] = {
      {"127.0.0.1, 10.0.0.1", "Invalid IP address:  10.0.0.1"},
      {"127.0.0.1,", "Invalid IP address: "},
      {"localhost", "Invalid IP address: localhost"},
      {"10.0.0.1,10.0.0.256,x", "Invalid IP address: 10.0.0.256"},
  };
  for (const auto& c : bad) EXPECT_EQ(parseIPAddresses(c.text).message(), c.err) << c.text;

  Case badNames[] = {
      {"localhost,", "Invalid DNS name: the list \"localhost,\" has an empty item"},
      {",a", "Invalid DNS name: the list \",a\" has an empty item"},
      {"a.example,,b", "Invalid DNS name: the list \"a.example,,b\" has an empty item"},
      {"a, b", "Invalid DNS name:  b"},
      {"bad name", "Invalid DNS name: bad name"},
      {"ok.example,bad_name,x y", "Invalid DNS name: bad_name"},
  };
  for (const auto& c : badNames) EXPECT_EQ(parseDNSNames(c.text).message(), c.err) << c.text;
}

TEST(AddressLists, DnsNamesAreHostNames) {
  const std::string label63(63, 'a');
  // 4 labels of 63 and their 3 dots: 255 characters; one label shorter by 2 gives 253.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(longest.size(), 253u);
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"localhost", true},
      {"a", true},
      {"node-1.Example.COM", true},
      {"10.0.0.1", true},
      {"*.example.com", true},
      {"*.a", true},
      {label63 + ".example", true},
      {longest, true},
      {"", false},
      {"bad name", false},
      {" localhost", false},
      {"localhost ", false},
      {"a..b", false},
      {".a", false},
      {"a.", false},
      {"*", false},
      {"*.", false},
      {"*.*.a", false},
      {"a.*.b", false},
      {"a.*", false},
      {"foo*.a", false},
      {"**.a", false},
      {"a_b", false},
      {"a/b", false},
      {"a:80", false},
      {"a\tb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"caf\xc3\xa9.example", false},
      {label63 + "a.example", false},
      {longest + "b", false},
      {"*." + longest.substr(2), true},
      {"*." + longest.substr(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHostName(c.name), c.valid) << Quote(c.name);
}

TEST(SerialNumber, IsBelowTwoToTheBitsAndPrintedWithoutLeadingZeros) {
  for (int i = 0; i < 50; ++i) {
    auto serial = generateSerialNumber(12);
    ASSERT_TRUE(serial.ok());
    EXPECT_LE(BN_num_bits(serial->get()), 12);
  }
  EXPECT_EQ(serialHex(bn("000ABC").get()), "abc");
  EXPECT_EQ(serialHex(bn("0").get()), "0");
  EXPECT_EQ(serialHex(bn("0F00").get()), "f00");
}

}  // namespace
}  // namespace vantry::certificates
