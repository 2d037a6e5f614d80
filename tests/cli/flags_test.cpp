#include "cli/flags.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

struct Values {
  std::string name = "def";
  bool flag = false;
  bool on = true;
  int64_t n = 7;
  uint64_t u = 0;
  int32_t small = 0;
};

bool operator==(const Values& a, const Values& b) {
  return a.name == b.name && a.flag == b.flag && a.on == b.on && a.n == b.n && a.u == b.u && a.small == b.small;
}
std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << "{name=" << v.name << " flag=" << v.flag << " on=" << v.on << " n=" << v.n << " u=" << v.u
            << " small=" << v.small << "}";
}

struct Outcome {
  Values values;
  std::string status;  // empty when the parse succeeded
  std::string err;     // what reached standard error
  int usageCalls = 0;
  std::vector<std::string> rest;
};

Outcome parse(const std::vector<std::string>& args) {
  Outcome outcome;
  FlagSet flags("test");
  flags.String("name", &outcome.values.name, "def");
  flags.Bool("flag", &outcome.values.flag, false);
  flags.Bool("on", &outcome.values.on, true);
  flags.Int64("n", &outcome.values.n, 7);
  flags.Uint64("u", &outcome.values.u, 0);
  flags.Int32("small", &outcome.values.small, 0);
  flags.SetUsage([&outcome] { ++outcome.usageCalls; });
  testing::internal::CaptureStderr();
  Status st = flags.Parse(args);
  outcome.err = testing::internal::GetCapturedStderr();
  if (!st.ok()) outcome.status = st.message();
  outcome.rest = flags.Args();
  return outcome;
}

// Returns the defaults with one change applied.
template <typename F>
Values with(F change) {
  Values v;
  change(v);
  return v;
}

TEST(FlagSet, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    Values want;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"-name", "x"}, with([](Values& v) { v.name = "x"; }), {}},
      {{"--name=x=y"}, with([](Values& v) { v.name = "x=y"; }), {}},
      {{"-name", "-flag"}, with([](Values& v) { v.name = "-flag"; }), {}},
      {{"-name="}, with([](Values& v) { v.name = ""; }), {}},
      {{"-flag"}, with([](Values& v) { v.flag = true; }), {}},
      {{"--on=false"}, with([](Values& v) { v.on = false; }), {}},
      // A separate "false" is not the option's value: it sets true and ends the options.
      {{"-flag", "false", "-n", "1"}, with([](Values& v) { v.flag = true; }), {"false", "-n", "1"}},
      {{"-n", "0x10"}, with([](Values& v) { v.n = 16; }), {}},
      {{"-n=1_000"}, with([](Values& v) { v.n = 1000; }), {}},
      {{"-n", "-5"}, with([](Values& v) { v.n = -5; }), {}},
      {{"-n", "0o17", "-u", "0b101"}, with([](Values& v) { v.n = 15; v.u = 5; }), {}},
      {{"-n", "017"}, with([](Values& v) { v.n = 15; }), {}},
      {{"-small", "-2147483648"}, with([](Values& v) { v.small = INT32_MIN; }), {}},
      {{"-u", "18446744073709551615"}, with([](Values& v) { v.u = UINT64_MAX; }), {}},
      {{"-n", "1", "--n", "2"}, with([](Values& v) { v.n = 2; }), {}},
      {{"-flag", "word", "-n", "3"}, with([](Values& v) { v.flag = true; }), {"word", "-n", "3"}},
      {{"-", "-n", "3"}, {}, {"-", "-n", "3"}},
      {{"--", "-n", "3"}, {}, {"-n", "3"}},
      {{"", "-n", "3"}, {}, {"", "-n", "3"}},
  };
  for (const auto& c : cases) {
    Outcome o = parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(o.status, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.usageCalls, 0);
    EXPECT_EQ(o.values, c.want);
    EXPECT_EQ(o.rest, c.rest);
  }
}

TEST(FlagSet, BooleanValues) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(parse({std::string("-flag=") + t}).values.flag) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(parse({std::string("-on=") + f}).values.on) << f;
}

TEST(FlagSet, ErrorsWriteOneMessageThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"-bogus", "x"}, "flag provided but not defined: -bogus", {"x"}},
      {{"--bogus=1", "x"}, "flag provided but not defined: -bogus", {"x"}},
      {{"---n", "x"}, "bad flag syntax: ---n", {"x"}},
      {{"-=n"}, "bad flag syntax: -=n", {}},
      {{"--=", "x"}, "bad flag syntax: --=", {"x"}},
      {{"-name"}, "flag needs an argument: -name", {}},
      {{"-n"}, "flag needs an argument: -n", {}},
      {{"-flag=maybe", "x"}, "invalid boolean value \"maybe\" for -flag: parse error", {"x"}},
      {{"-flag="}, "invalid boolean value \"\" for -flag: parse error", {}},
      {{"-n", "abc", "x"}, "invalid value \"abc\" for flag -n: parse error", {"x"}},
      {{"-n", "say \"hi\"\t"}, "invalid value \"say \\\"hi\\\"\\t\" for flag -n: parse error", {}},
      {{"-n", "1__0"}, "invalid value \"1__0\" for flag -n: parse error", {}},
      {{"-n=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range", {}},
      {{"-small", "2147483648"}, "invalid value \"2147483648\" for flag -small: value out of range", {}},
      {{"-u", "-1"}, "invalid value \"-1\" for flag -u: parse error", {}},
      {{"-u", "18446744073709551616"}, "invalid value \"18446744073709551616\" for flag -u: value out of range", {}},
  };
  for (const auto& c : cases) {
    Outcome o = parse(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(o.status, c.message);
    EXPECT_EQ(o.err, c.message + "\n");
    EXPECT_EQ(o.usageCalls, 1);
    EXPECT_EQ(o.rest, c.rest);
  }
  // Options before the faulty one keep their values.
  Outcome outcome = parse({"-n", "3", "-bogus"});
  EXPECT_EQ(outcome.values.n, 3);
}

TEST(FlagSet, HelpFlagsCallOnlyTheUsage) {
  for (const char* h : {"-h", "-help", "--h", "--help", "-help=1"}) {
    Outcome o = parse({h, "x"});
    EXPECT_EQ(o.status, "flag: help requested") << h;
    EXPECT_EQ(o.err, "") << h;
    EXPECT_EQ(o.usageCalls, 1) << h;
    EXPECT_EQ(o.rest, std::vector<std::string>{"x"}) << h;
  }
}

TEST(FlagSet, DefaultUsageListsOptionsInNameOrder) {
  std::string name, hidden, secret;
  bool bytes = false, on = false;
  int64_t count = 0;
  uint64_t size = 0;
  FlagSet flags("t");
  flags.String("name", &name, "a\tb", "the name\nsecond line");
  flags.Bool("on", &on, true, "switch");
  flags.Int64("count", &count, 5, "count things");
  flags.Uint64("size", &size, 0, "size");
  flags.Bool("b", &bytes, false, "short bool");
  flags.String("hidden", &secret, "value", "secret");
  flags.HideDefault("hidden");
  const std::string usage =
      "Usage of t:\n"
      "  -b\tshort bool\n"
      "  -count int\n    \tcount things (default 5)\n"
      "  -hidden string\n    \tsecret\n"
      "  -name string\n    \tthe name\n    \tsecond line (default \"a\\tb\")\n"
      "  -on\n    \tswitch (default true)\n"
      "  -size uint\n    \tsize\n";
  EXPECT_EQ(flags.DefaultUsage(), usage);

  // Without a usage printer of its own, a parse error is followed by the listing on standard error.
  testing::internal::CaptureStderr();
  (void)flags.Parse({"-x"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "flag provided but not defined: -x\n" + usage);
}

TEST(FlagSet, IsSetOnlyForGivenOptions) {
  std::string text;
  int64_t count = 0;
  FlagSet flags("t");
  flags.String("s", &text, "");
  flags.Int64("n", &count, 0);
  ASSERT_TRUE(flags.Parse({"-s", ""}).ok());
  EXPECT_TRUE(flags.IsSet("s"));
  EXPECT_FALSE(flags.IsSet("n"));
}

TEST(ParseInt, BasesUnderscoresAndRange) {
  struct Case {
    const char* text;
    int bits;
    int64_t value;
    const char* error;  // nullptr when it parses
  };
  const Case cases[] = {
      {"0x10", 64, 16, nullptr},
      {"0X1f", 64, 31, nullptr},
      {"1_000", 64, 1000, nullptr},
      {"0x_1f", 64, 31, nullptr},
      {"0", 64, 0, nullptr},
      {"+5", 64, 5, nullptr},
      {"-0x8000000000000000", 64, INT64_MIN, nullptr},
      {"9223372036854775807", 64, INT64_MAX, nullptr},
      {"-2147483648", 32, INT32_MIN, nullptr},
      {"_1", 64, 0, "parse error"},
      {"1_", 64, 0, "parse error"},
      {"1__0", 64, 0, "parse error"},
      {"0x", 64, 0, "parse error"},
      {"0b", 64, 0, "parse error"},
      {"0o8", 64, 0, "parse error"},
      {"08", 64, 0, "parse error"},
      {"", 64, 0, "parse error"},
      {"-", 64, 0, "parse error"},
      {"+-1", 64, 0, "parse error"},
      {" 1", 64, 0, "parse error"},
      {"1e3", 64, 0, "parse error"},
      {"9223372036854775808", 64, 0, "value out of range"},
      {"-9223372036854775809", 64, 0, "value out of range"},
      {"2147483648", 32, 0, "value out of range"},
      {"-2147483649", 32, 0, "value out of range"},
      // Overflow is noticed before the stray letter.
      {"99999999999999999999x", 64, 0, "value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.text, c.bits);
    if (c.error) {
      EXPECT_EQ(r.message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.message();
      EXPECT_EQ(*r, c.value) << c.text;
    }
  }
}

TEST(ParseUint, SignsAreNotAccepted) {
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*ParseUint("0b1_0"), 2u);
  EXPECT_EQ(ParseUint("18446744073709551616").message(), "value out of range");
  EXPECT_EQ(ParseUint("-1").message(), "parse error");
  EXPECT_EQ(ParseUint("+1").message(), "parse error");
}

}  // namespace
}  // namespace vantry
