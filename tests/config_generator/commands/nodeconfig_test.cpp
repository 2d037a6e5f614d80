#include "config_generator/commands/nodeconfig.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/strings.h"
#include "config_generator/commands/yaml_reader.h"
#include "support/run_cli.h"

namespace vantry {
namespace {

struct ScalarCase {
  std::string value;
  std::string scalar;  // what follows "Key: " in the file
};

// Values kept as typed, and values a YAML reader would take apart, read as another type or
// refuse, each with the scalar written for it.
const std::vector<ScalarCase>& scalarCases() {
  static const std::vector<ScalarCase> cases = {
      {"/var/lib/vantry", "/var/lib/vantry"},
      {"C:\\data\\db", "C:\\data\\db"},
      {"my db", "my db"},
      {"a:b", "a:b"},
      {"a#b", "a#b"},
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.2:2112,10.0.0.3:2112", "10.0.0.2:2112,10.0.0.3:2112"},
      {"1.2.3", "1.2.3"},
      {"1234", "1234"},
      {"42", "42"},
      {"0", "0"},
      {"x\"y'z", "x\"y'z"},
      {"caf\xc3\xa9/dir", "caf\xc3\xa9/dir"},
      {"a,b[c]{d}!&*|>%@`?-", "a,b[c]{d}!&*|>%@`?-"},
      {"...", "..."},
      {"a ---", "a ---"},
      {"nullable", "nullable"},
      {"yes please", "yes please"},
      {"1e", "1e"},
      // Spaces at either end, mappings and comments.
      {" lead", "\" lead\""},
      {"trail ", "\"trail \""},
      {"a: b", "\"a: b\""},
      {"foo:", "\"foo:\""},
      {"a #b", "\"a #b\""},
      // A leading indicator character.
      {"-x", "\"-x\""},
      {"- x", "\"- x\""},
      {"?x", "\"?x\""},
      {":x", "\":x\""},
      {"::1", "\"::1\""},
      {",x", "\",x\""},
      {"[x", "\"[x\""},
      {"]x", "\"]x\""},
      {"{x", "\"{x\""},
      {"}x", "\"}x\""},
      {"#x", "\"#x\""},
      {"&x", "\"&x\""},
      {"*x", "\"*x\""},
      {"!x", "\"!x\""},
      {"|x", "\"|x\""},
      {">x", "\">x\""},
      {"'x", "\"'x\""},
      {"\"x\\", "\"\\\"x\\\\\""},
      {"%x", "\"%x\""},
      {"@x", "\"@x\""},
      {"`x", "\"`x\""},
      {" C:\\data", "\" C:\\\\data\""},
      // Read as null, a boolean, a number, a date, or a key of its own.
      {"=", "\"=\""},
      {"<<", "\"<<\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"Null", "\"Null\""},
      {"NULL", "\"NULL\""},
      {"yes", "\"yes\""},
      {"No", "\"No\""},
      {"on", "\"on\""},
      {"OFF", "\"OFF\""},
      {"y", "\"y\""},
      {"N", "\"N\""},
      {"true", "\"true\""},
      {"True", "\"True\""},
      {"FALSE", "\"FALSE\""},
      {"-0", "\"-0\""},
      {"-5", "\"-5\""},
      {"+5", "\"+5\""},
      {"0755", "\"0755\""},
      {"007", "\"007\""},
      {"0x1f", "\"0x1f\""},
      {"0o17", "\"0o17\""},
      {"0b101", "\"0b101\""},
      {"1_000", "\"1_000\""},
      {"1:20", "\"1:20\""},
      {"1:2:3:4:5:6:7:8", "\"1:2:3:4:5:6:7:8\""},
      {"1.5", "\"1.5\""},
      {"1.", "\"1.\""},
      {"1e3", "\"1e3\""},
      {"1.0e+3", "\"1.0e+3\""},
      {".5", "\".5\""},
      {".inf", "\".inf\""},
      {"-.Inf", "\"-.Inf\""},
      {".NaN", "\".NaN\""},
      {"2024-01-01", "\"2024-01-01\""},
      {"2001-12-14t21:59:43.10-05:00", "\"2001-12-14t21:59:43.10-05:00\""},
      {"2001-12-14 21:59:43.10 -5", "\"2001-12-14 21:59:43.10 -5\""},
      // Refused on the command line; escaped all the same if they ever get here.
      {"a\nb", "\"a\\x0ab\""},
      {"a\tb", "\"a\\x09b\""},
  };
  return cases;
}

TEST(YamlScalar, QuotesOnlyWhatYamlWouldReadDifferently) {
  for (const auto& c : scalarCases()) EXPECT_EQ(YamlScalar(c.value), c.scalar) << Quote(c.value);
}

TEST(YamlScalar, AYamlReaderGivesEveryValueBack) {
  if (!test::HaveYamlReader()) GTEST_SKIP() << "python3 with its yaml module is not installed";
  std::string doc;
  const auto& cases = scalarCases();
  for (size_t i = 0; i < cases.size(); ++i) doc += "k" + std::to_string(i) + ": " + YamlScalar(cases[i].value) + "\n";
  std::string path = test::MakeTempDir() + "/values.yaml";
  test::WriteFile(path, doc);
  auto read = test::ReadYamlMapping(path);
  ASSERT_EQ(read.size(), cases.size()) << doc;
  static const std::regex decimal("0|-?[1-9][0-9]*");
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [type, text] = read[i].second;
    EXPECT_EQ(read[i].first, "k" + std::to_string(i));
    // Only a plain decimal number may come back as a number, and as the same one.
    if (type == "int") EXPECT_TRUE(std::regex_match(cases[i].value, decimal)) << Quote(cases[i].value);
    else EXPECT_EQ(type, "str") << Quote(cases[i].value);
    EXPECT_EQ(text, cases[i].value) << Quote(cases[i].value);
  }
}

TEST(CheckConfigValue, RefusesWhatNoOneLineScalarCanHold) {
  for (std::string ok : {"", "/data/db", "my db", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xc2\xa0", "\xef\xbf\xbd"})
    EXPECT_TRUE(CheckConfigValue("db", ok).ok()) << Quote(ok);
  const std::string control = "-db must not contain line breaks or other control characters: ";
  const std::string utf8 = "-db is not valid UTF-8: ";
  struct Case {
    std::string value, err;
  } cases[] = {
      {"a\nb", control + "\"a\\nb\""},
      {"a\r", control + "\"a\\r\""},
      {"\tx", control + "\"\\tx\""},
      {std::string("a\0b", 3), control + "\"a\\x00b\""},
      {"a\x1b[0m", control + "\"a\\x1b[0m\""},
      {"a\x7f", control + "\"a\\x7f\""},
      {"a\xc2\x85" "b", control + "\"a\\u0085b\""},
      {"a\xe2\x80\xa8" "b", control + "\"a\\u2028b\""},
      {"a\xe2\x80\xa9", control + "\"a\\u2029\""},
      {"\xef\xbb\xbfx", control + "\"\\ufeffx\""},
      {"\xef\xbf\xbe", control + "\"\\ufffe\""},
      {"x\xff", utf8 + "\"x\\xff\""},
      {"\xc3", utf8 + "\"\\xc3\""},
      {"\xc0\xaf", utf8 + "\"\\xc0\\xaf\""},
      {"\xed\xa0\x80", utf8 + "\"\\xed\\xa0\\x80\""},
      {"\xf4\x90\x80\x80", utf8 + "\"\\xf4\\x90\\x80\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckConfigValue("db", c.value).message(), c.err) << Quote(c.value);
}

}  // namespace
}  // namespace vantry
