// How URLs are shown in messages (never with their user information) and how paths are sent.
#include <gtest/gtest.h>

#include "web/http.h"
#include "web/url_origin.h"

using namespace vantry;

TEST(UrlText, UserInformationIsLeftOutOfOneUrl) {
  struct Case {
    std::string url, shown, server;
  } cases[] = {
      {"http://admin:PW@host:2113/streams/x?embed=body", "http://host:2113/streams/x?embed=body", "http://host:2113"},
      {"https://admin@host", "https://host", "https://host"},
      {"http://a:p@ss@host:1/p@th", "http://host:1/p@th", "http://host:1"},  // "@" in the password
      {"http://:PW@[::1]:2113#frag@x", "http://[::1]:2113#frag@x", "http://[::1]:2113"},
      {"http://host:2113/users/a@b", "http://host:2113/users/a@b", "http://host:2113"},  // "@" in the path stays
      {"admin:PW@host:2113/x", "host:2113/x", "host:2113"},  // no scheme: still no password
      {"http://admin:PW@", "http://", "http://"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutUserInfo(c.url), c.shown) << c.url;
    EXPECT_EQ(ServerOf(c.url), c.server) << c.url;
  }
}

TEST(UrlText, UserInformationIsLeftOutOfEveryUrlInAText) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"GET \"http://u:PW@h:1/x\": failed", "GET \"http://h:1/x\": failed"},
      {"from http://u:PW@a/x to https://v:PW2@b:2?q and 'ftp://w:PW3@c'",
       "from http://a/x to https://b:2?q and 'ftp://c'"},
      {"Could not resolve host: name", "Could not resolve host: name"},
      {"mail me at a@b, see http://h/a@b", "mail me at a@b, see http://h/a@b"},
      {"ends with ://", "ends with ://"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutUserInfoInText(c.text), c.shown) << c.text;
}

TEST(UrlText, WholeDotSegmentsOfThePathAreEncoded) {
  struct Case {
    std::string url, sent;
  } cases[] = {
      {"http://h:1/users/..", "http://h:1/users/%2E%2E"},
      {"http://h:1/users/../streams/orders", "http://h:1/users/%2E%2E/streams/orders"},
      {"http://h:1/./a/./", "http://h:1/%2E/a/%2E/"},
      {"http://h:1/a/...b/.c/..d?x=/../#/..", "http://h:1/a/...b/.c/..d?x=/../#/.."},  // only whole path segments
      {"http://h:1//a", "http://h:1//a"},
      {"http://h:1", "http://h:1"},
      {"http://h:1?q=..", "http://h:1?q=.."},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeDotSegments(c.url), c.sent) << c.url;

  EXPECT_EQ(PathSegmentEscape("."), "%2E");
  EXPECT_EQ(PathSegmentEscape(".."), "%2E%2E");
  EXPECT_EQ(PathSegmentEscape("..."), "...");
  EXPECT_EQ(PathSegmentEscape("../x"), "..%2Fx");
}

TEST(UrlText, RedirectLocationsResolveAgainstTheRequest) {
  struct Case {
    std::string location, resolved;
  } cases[] = {
      {"/users/?page=2", "http://h:1/users/?page=2"},
      {"next", "http://h:1/streams/next"},
      {"http://other:2/x", "http://other:2/x"},
      {"//other:3/y", "http://other:3/y"},
  };
  for (const auto& c : cases) {
    auto got = ResolveReference("http://h:1/streams/x?embed=body", c.location);
    ASSERT_TRUE(got.ok()) << c.location << ": " << got.message();
    EXPECT_EQ(*got, c.resolved);
  }
  auto bad = ResolveReference("http://h:1/", "http://u:PW@[bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message().find("PW"), std::string::npos) << bad.message();
}

TEST(UrlText, ValidationErrorsDoNotQuoteThePassword) {
  for (const std::string url :
       {"http://admin:PW@127.0.0.1:99999/x", "ftp://admin:PW@host", "http://admin:P%zzW@host/"}) {
    Status st = ValidateUrl(url);
    ASSERT_FALSE(st.ok()) << url;
    EXPECT_EQ(st.message().find("PW"), std::string::npos) << st.message();
    EXPECT_EQ(st.message().find("admin"), std::string::npos) << st.message();
  }
}
