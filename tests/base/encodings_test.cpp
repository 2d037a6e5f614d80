// Percent-encoding in its variants, hex and base64, and the MD5 clone a digest of a prefix needs.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/md5.h"
#include "base/percent_encoding.h"

namespace vantry {
namespace {

TEST(PercentEncoding, Variants) {
  struct Case {
    const char* text;
    PercentEncoding encoding;
    const char* encoded;
  } cases[] = {
      // S3 object paths keep their slashes; query values and bucket names do not.
      {"backups/db 1/chunk-000000.000000~", {.alsoKeep = "/"}, "backups/db%201/chunk-000000.000000~"},
      {"a/b+c=d", {}, "a%2Fb%2Bc%3Dd"},
      {"\xc3\xa9", {.alsoKeep = "/"}, "%C3%A9"},
      // A path segment keeps the sub-delimiters it allows.
      {"$&+,:;=@/?#", {.alsoKeep = "$&+,:;=@"}, "$&+,:;=@%2F%3F%23"},
      // A URL as typed: only what cannot stand in one at all.
      {"http://h/a b?c=\x7f\x01\xff#", {.onlyUnsafe = true}, "http://h/a%20b?c=%7F%01%FF#"},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentEncode(c.text, c.encoding), c.encoded) << c.text;
  EXPECT_EQ(PercentEncode(std::string_view("a\0b", 3)), "a%00b");
}

TEST(Encodings, HexAndBase64) {
  EXPECT_EQ(HexEncode(std::string_view("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(HexEncode(std::array<uint8_t, 2>{0xab, 0x01}), "ab01");
  EXPECT_EQ(Base64Encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(*Base64Decode("YW55IGNhcm5hbCBwbGVhcw=="), "any carnal pleas");
  EXPECT_EQ(Base64Decode("YW5*").message(), "illegal base64 data at input byte 3");
  EXPECT_EQ(Base64Decode("YW5").message(), "illegal base64 data: length is not a multiple of 4");
}

TEST(Md5, ACloneGoesOnApart) {
  Md5 whole;
  whole.Update("abc", 3);
  Md5 prefix(whole);
  whole.Update("def", 3);
  EXPECT_EQ(HexEncode(prefix.Final()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexEncode(whole.Final()), HexEncode(Md5Of("abcdef")));
  EXPECT_EQ(HexEncode(Md5Of("")), "d41d8cd98f00b204e9800998ecf8427e");
  whole.Reset();
  EXPECT_EQ(HexEncode(whole.Final()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(whole.ok());
}

}  // namespace
}  // namespace vantry
