// Checks that every leaf command of a group shares: its help text, and options refused before
// anything is sent. Each takes a table of cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/run_cli.h"

namespace vantry::test {

// The start of a text written through a leaf's Ui.Error or Ui.Info, up to the text's own end.
inline std::string ColoredStart(const std::string& text) { return "\x1b[0;0m" + text; }
// Whether standard error ends with a text written through the Ui (its reset and line feed).
inline bool EndsColored(const std::string& err) {
  return err.size() > 5 && err.compare(err.size() - 5, 5, "\x1b[0m\n") == 0;
}

struct HelpCase {
  std::string word, help;
};

// "<group> <word> --help" prints only the help text, through Ui.Info, and exits with 1.
inline void ExpectHelpTexts(const std::string& group, const std::vector<HelpCase>& cases) {
  for (const auto& c : cases) {
    auto r = RunCli({group, c.word, "--help"});
    EXPECT_EQ(r.exitCode, 1) << c.word;
    EXPECT_EQ(r.err, "") << c.word;
    EXPECT_EQ(r.out, Colored(c.help) + "\n") << c.word;
  }
}

struct RefusedCase {
  std::vector<std::string> args;  // the command word and its options
  std::string err;                // the text written through Ui.Error
};

// Each case ends with exit code 1 and its error text, and no request reaches the server.
inline void ExpectRefusedBeforeAnyRequest(const std::string& group, const std::vector<RefusedCase>& cases) {
  FakeServer server;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-serverurl", server.Url(), group};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, Colored(c.err) + "\n");
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace vantry::test
