#include <gtest/gtest.h>

#include "web/json_table.h"
#include "web/json_text.h"
#include "web/url_origin.h"

using namespace vantry;

TEST(JsonQuote, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/<>&", "\"\x7f/<>&\""},
      {"zoë \xe2\x80\xa8", "\"zoë \xe2\x80\xa8\""},
      {"\xff\xfe", "\"\xff\xfe\""},  // kept as given; the server judges bytes that are not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonQuote(c.in), c.out);
    if (c.in != "\xff\xfe") {
      EXPECT_EQ(nlohmann::json::parse(c.out).get<std::string>(), c.in);
    }
  }
}

TEST(FormatJsonStringVerb, NumbersBooleansAndNullAreMarked) {
  struct Case {
    std::string json, out;
  } cases[] = {
      {R"("abc")", "abc"},
      {"null", "%!s(<nil>)"},
      {"true", "%!s(bool=true)"},
      {"5", "%!s(float64=5)"},
      {"2000000", "%!s(float64=2e+06)"},
      {"[]", "[]"},
      {R"(["$admins","$ops"])", "[$admins $ops]"},
      {R"([1,"a",null,[true]])", "[%!s(float64=1) a %!s(<nil>) [%!s(bool=true)]]"},
      {R"({"b":1,"a":[]})", "map[a:[] b:%!s(float64=1)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJsonStringVerb(nlohmann::json::parse(c.json)), c.out) << c.json;
  auto object = nlohmann::json::parse(R"({"x":"y","n":null})");
  EXPECT_EQ(FormatJsonMemberStringVerb(object, "x"), "y");
  EXPECT_EQ(FormatJsonMemberStringVerb(object, "n"), "%!s(<nil>)");
  EXPECT_EQ(FormatJsonMemberStringVerb(object, "z"), "%!s(<nil>)");
  // The plain verb is unchanged by the marked one.
  EXPECT_EQ(FormatJsonValue(nlohmann::json::parse(R"([1,null,true])")), "[1 <nil> true]");
}

TEST(FormatJsonStringVerb, DeepNestingIsElidedRatherThanExhaustingTheStack) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string text = FormatJsonStringVerb(nlohmann::json::parse(deep));
  EXPECT_NE(text.find("..."), std::string::npos);
}

TEST(FindMemberAnyCase, LastMatchOfTheWantedTypeWins) {
  using value_t = nlohmann::json::value_t;
  auto object = nlohmann::ordered_json::parse(R"({"position":"a","POSITION":5,"PoSiTiOn":"b","other":"c"})");
  const auto* found = FindMemberAnyCase(object, "Position", value_t::string);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get<std::string>(), "b");
  EXPECT_EQ(FindMemberAnyCase(object, "Position", value_t::array), nullptr);
  EXPECT_EQ(FindMemberAnyCase(nlohmann::ordered_json::parse("[1]"), "Position", value_t::string), nullptr);
}

TEST(SameOrigin, SchemeHostAndPortMustMatch) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:2113/streams/x", "http://127.0.0.1:2113", true},
      {"HTTP://LocalHost:2113/a?b", "http://localhost:2113", true},
      {"https://node/x", "https://node:443", true},
      {"http://node:80/x", "http://node", true},
      {"http://127.0.0.1:2114/x", "http://127.0.0.1:2113", false},
      {"https://127.0.0.1:2113/x", "http://127.0.0.1:2113", false},
      {"http://evil.example/x", "http://127.0.0.1:2113", false},
      {"http://127.0.0.1:2113@evil.example/x", "http://127.0.0.1:2113", false},
      {"/streams/x", "http://127.0.0.1:2113", false},
      {"", "http://127.0.0.1:2113", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a;
}

TEST(JsonTable, RowsFollowTheArrayAndShowMissingMembers) {
  JsonTable table{.what = "things", .arrayMember = "rows", .headings = {"A", "B"}, .members = {"a", "b"}, .padding = 0};
  auto text = FormatJsonTable(nlohmann::json::parse(R"({"rows":[{"a":"x","b":[1]},{"b":"yyyyyyyy"}]})"), table);
  ASSERT_TRUE(text.ok()) << text.message();
  // With padding 0 a cell exactly as wide as its column gets no tab at all.
  EXPECT_EQ(*text, "A\t\tB\t\t\nx\t\t[%!s(float64=1)]\n%!s(<nil>)\tyyyyyyyy\t\n\n");
  auto bad = ListingTable("{", table);
  EXPECT_EQ(bad.message(), "[error] failed to parse things response as JSON. details: the server's reply is not valid JSON");
  bad = ListingTable(R"({"rows":[1]})", table);
  EXPECT_EQ(bad.message(), "[error] the things response cannot be listed: element 0 of \"rows\" is not an object");
}
