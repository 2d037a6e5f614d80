#include <gtest/gtest.h>

#include <cmath>

#include "web/json_text.h"

using vantry::FormatDouble;
using vantry::FormatJsonValue;

TEST(JsonText, DoublesInShortestForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},           {-0.0, "-0"},        {1, "1"},
      {-1, "-1"},         {0.5, "0.5"},        {999999, "999999"},
      {1000000, "1e+06"}, {1234567, "1.234567e+06"}, {123456.5, "123456.5"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"},  {0.000123, "0.000123"},
      {1e21, "1e+21"},    {1e100, "1e+100"},   {-2.5e-7, "-2.5e-07"},
      {0.1 + 0.2, "0.30000000000000004"},      {100, "100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"}, {INFINITY, "+Inf"},  {-INFINITY, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDouble(c.value), c.text) << c.text;
  EXPECT_EQ(FormatDouble(NAN), "NaN");
}

TEST(JsonText, ValuesAsTheirTypeGivesThem) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("text \"quoted\"")", "text \"quoted\""},
      {"true", "true"},
      {"null", "<nil>"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"-9007199254740993", "-9.007199254740992e+15"},
      {R"([1, "a", null, [2000000]])", "[1 a <nil> [2e+06]]"},
      {R"({"b": {"c": false}, "a": 1.5})", "map[a:1.5 b:map[c:false]]"},
      {"{}", "map[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJsonValue(nlohmann::json::parse(c.json)), c.text) << c.json;

  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  std::string text = FormatJsonValue(nlohmann::json::parse(deep));
  EXPECT_EQ(text.substr(0, 3), "[[[");
  EXPECT_NE(text.find("..."), std::string::npos);
}
