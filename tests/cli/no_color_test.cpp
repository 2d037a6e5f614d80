// NO_COLOR: a non-empty value removes every colour sequence and changes no other byte; an empty
// one, like its absence, leaves the coloured bytes as they are.
#include <gtest/gtest.h>

#include <regex>

#include "support/run_cli.h"

namespace vantry::test {
namespace {

std::string withoutColours(const std::string& text) {
  static const std::regex sequence("\x1b\\[[0-9]+;[0-9]+m|\x1b\\[0m");
  return std::regex_replace(text, sequence, "");
}

TEST(NoColor, RemovesEveryColourSequenceAndNothingElse) {
  std::string cwd = MakeTempDir("no-color");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      // Ui.Error in the colour of an ordinary leaf, on standard error.
      {"required option", {"user", "delete"}},
      // The parser's message, then the help through Ui.Info on standard output.
      {"option error", {"admin", "scavenge", "-threads", "abc"}},
      // The verifier's own bold colours on both streams.
      {"verify_db", {"admin", "verify_db", "-databasepath", std::string(VANTRY_SOURCE_DIR) + "/examples/sample-db"}},
      // generate-master-key's red error colour.
      {"master key", {"encryption", "generate-master-key", "-format", "bogus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult coloured = RunCli(c.args, {.cwd = cwd});
    ASSERT_NE((coloured.out + coloured.err).find("\x1b["), std::string::npos);

    RunResult empty = RunCli(c.args, {.env = {{"NO_COLOR", ""}}, .cwd = cwd});
    EXPECT_EQ(empty.out, coloured.out);
    EXPECT_EQ(empty.err, coloured.err);
    EXPECT_EQ(empty.exitCode, coloured.exitCode);

    for (const char* value : {"1", "0", "false"}) {
      RunResult plain = RunCli(c.args, {.env = {{"NO_COLOR", value}}, .cwd = cwd});
      EXPECT_EQ(plain.out, withoutColours(coloured.out)) << value;
      EXPECT_EQ(plain.err, withoutColours(coloured.err)) << value;
      EXPECT_EQ((plain.out + plain.err).find('\x1b'), std::string::npos) << value;
      EXPECT_EQ(plain.exitCode, coloured.exitCode);
    }
  }
}

}  // namespace
}  // namespace vantry::test
