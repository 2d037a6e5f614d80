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
    if (c.in != "\xff\xfe") EXPECT_EQ(nlohmann::json::parse(c.out).get<std::string>(), c.in);
  }
}

TEST(GoFloat, ShortestFormWithExponentOutsideMinusFourToSix) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {
      {0, "0"},           {1, "1"},           {-2.5, "-2.5"},       {0.1, "0.1"},
      {100000, "100000"}, {123456, "123456"}, {1e6, "1e+06"},       {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},          {0.0001, "0.0001"},   {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"}, {1e21, "1e+21"},   {-1e100, "-1e+100"},  {9007199254740993.0, "9.007199254740992e+15"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoFloat(c.in), c.out) << c.in;
}

TEST(GoText, DefaultTextForms) {
  struct Case {
    std::string json;
    char verb;
    std::string out;
  } cases[] = {
      {R"("abc")", 's', "abc"},
      {"null", 's', "%!s(<nil>)"},
      {"null", 'v', "<nil>"},
      {"true", 's', "%!s(bool=true)"},
      {"false", 'v', "false"},
      {"5", 's', "%!s(float64=5)"},
      {"-7", 'v', "-7"},
      {"2.5e10", 'v', "2.5e+10"},
      {"[]", 's', "[]"},
      {R"(["$admins","$ops"])", 's', "[$admins $ops]"},
      {R"([1,"a",null,[true]])", 's', "[%!s(float64=1) a %!s(<nil>) [%!s(bool=true)]]"},
      {R"([1,"a",null,[true]])", 'v', "[1 a <nil> [true]]"},
      {R"({"b":1,"a":[],"c":{}})", 'v', "map[a:[] b:1 c:map[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoText(nlohmann::json::parse(c.json), c.verb), c.out) << c.json;
  auto object = nlohmann::json::parse(R"({"x":"y"})");
  EXPECT_EQ(GoMemberText(object, "x"), "y");
  EXPECT_EQ(GoMemberText(object, "z"), "%!s(<nil>)");
  EXPECT_EQ(GoMemberText(object, "z", 'v'), "<nil>");
}

TEST(GoText, DeepNestingDoesNotExhaustTheStack) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto value = nlohmann::json::parse(deep, nullptr, false);
  ASSERT_FALSE(value.is_discarded());
  EXPECT_EQ(GoText(value), deep);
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
