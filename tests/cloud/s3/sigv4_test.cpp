#include "base/hex.h"
#include "base/percent_encoding.h"
#include "cloud/s3/sigv4.h"

#include <gtest/gtest.h>

namespace vantry::s3 {
namespace {

SigningScope exampleScope() {
  return {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3", "20130524T000000Z"};
}

TEST(SigV4, SigningKeyOfThePublishedExample) {
  EXPECT_EQ(HexEncode(SigningKey("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "20130524", "us-east-1", "s3")),
            "dbb893acc010964918f1fd433add87c70e8b0db6be30c1fbeafefa5ec6ba8378");
}

// The published examples of examplebucket, each with its canonical request where it was shown.
TEST(SigV4, PublishedExamples) {
  struct Case {
    const char* name;
    SigningInput input;
    const char* canonicalRequest;
    const char* signature;
  };
  std::vector<Case> cases = {
      {"GET Object",
       {"GET",
        "/test.txt",
        {},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", kEmptyPayloadHash},
         {"x-amz-date", "20130524T000000Z"}},
        kEmptyPayloadHash},
       "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
       "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
       "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"list objects",
       {"GET",
        "/",
        {{"max-keys", "2"}, {"prefix", "J"}},
        {{"host", "examplebucket.s3.amazonaws.com"},
         {"x-amz-date", "20130524T000000Z"},
         {"x-amz-content-sha256", kEmptyPayloadHash}},
        kEmptyPayloadHash},
       "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
       "x-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    Signature sig = Sign(c.input, exampleScope());
    EXPECT_EQ(sig.canonicalRequest, c.canonicalRequest) << c.name;
    EXPECT_EQ(sig.signature, c.signature) << c.name;
  }
}

TEST(SigV4, PutObjectExampleWithEncodedKeyAndPayloadHash) {
  std::string body = "Welcome to Amazon S3.";
  SigningInput in{"PUT",
                  "/" + PercentEncode("test$file.text", {.alsoKeep = "/"}),
                  {},
                  {{"Host", "examplebucket.s3.amazonaws.com"},
                   {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
                   {"x-amz-date", "20130524T000000Z"},
                   {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
                   {"x-amz-content-sha256", Sha256Hex(body)}},
                  Sha256Hex(body)};
  EXPECT_EQ(Sha256Hex(body), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  Signature sig = Sign(in, exampleScope());
  EXPECT_EQ(sig.signature, "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
  EXPECT_EQ(sig.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
            "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(SigV4, EncodingOfQueries) {
  // Empty values keep their "=", and sorting is by encoded name, then value.
  EXPECT_EQ(CanonicalQuery({{"uploads", ""}, {"prefix", "a/b"}, {"delimiter", "/"}, {"continuation-token", "x+y"}}),
            "continuation-token=x%2By&delimiter=%2F&prefix=a%2Fb&uploads=");
}

TEST(SigV4, HeaderValuesAreTrimmedAndRepeatedNamesJoined) {
  SigningInput in{"GET", "/", {}, {{"Host", "h"}, {"X-Amz-Meta-A", "  two   words "}, {"x-amz-meta-a", "b"}}, "p"};
  Signature sig = Sign(in, exampleScope());
  EXPECT_EQ(sig.canonicalRequest, "GET\n/\n\nhost:h\nx-amz-meta-a:two words,b\n\nhost;x-amz-meta-a\np");
}

}  // namespace
}  // namespace vantry::s3
