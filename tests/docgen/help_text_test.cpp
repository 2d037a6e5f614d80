// The help-text reader and the roff escaping the manual page is written with.
#include <gtest/gtest.h>

#include "docgen/command_model.h"
#include "docgen/man_page.h"

namespace vantry::docgen {

void PrintTo(const HelpLine& l, std::ostream* os) {
  *os << "{" << int(l.kind) << ", \"" << l.text << "\", \"" << l.usage << "\"}";
}

namespace {

using Kind = HelpLine::Kind;

TEST(SplitHelp, KeepsTheOrderOfTextHeadingsAndOptionLines) {
  const std::string help =
      "\n"
      "Usage: example [options]\n"
      "\tDoes the work  of\tthe example\n"
      "Options:\n"
      "  -databasepath\t\tThe path (default: ./db)\n"
      "  --y                 Confirm\n"
      "\n"
      "\n"
      "   CAREFUL FROM HERE!\n"
      "  -database           Not declared, so prose\n"
      "Output Options:\n"
      "  -out\n"
      "Usage: not the first line, so prose\n"
      "Options\n"
      "\n";
  std::vector<HelpLine> want = {
      {Kind::Text, "Does the work of the example", ""},
      {Kind::Heading, "Options", ""},
      {Kind::Option, "databasepath", "The path (default: ./db)"},
      {Kind::Option, "y", "Confirm"},
      {Kind::Blank, "", ""},
      {Kind::Text, "CAREFUL FROM HERE!", ""},
      {Kind::Text, "-database Not declared, so prose", ""},
      {Kind::Heading, "Output Options", ""},
      {Kind::Option, "out", ""},
      {Kind::Text, "Usage: not the first line, so prose", ""},
      {Kind::Heading, "Options", ""},
  };
  EXPECT_EQ(SplitHelp(help, {"databasepath", "y", "out"}), want);
}

TEST(SplitHelp, EmptyHelpAndUsageOnly) {
  EXPECT_TRUE(SplitHelp("", {}).empty());
  EXPECT_TRUE(SplitHelp("Usage: shutdown", {}).empty());
  EXPECT_EQ(SplitHelp("Usage: shutdown\n\tShutdown the node", {}),
            (std::vector<HelpLine>{{Kind::Text, "Shutdown the node", ""}}));
}

TEST(RoffEscape, MakesEveryTextLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"-databasepath and a-b", "\\-databasepath and a\\-b"},
      {"C:\\data\\db", "C:\\edata\\edb"},
      {".starts a request", "\\&.starts a request"},
      {"'starts one too", "\\&'starts one too"},
      {"inside. it's fine", "inside. it's fine"},
      {"two\nlines.\n.dot", "two\nlines.\n\\&.dot"},
      {"tab\there", "tab here"},
      {"\xe2\x88\x9a \xc3\xa9", "\\[u221A] \\[u00E9]"},
      {"bad \xff byte", "bad \\[uFFFD] byte"},
      {"cut \xe2\x88", "cut \\[uFFFD]\\[uFFFD]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantry::docgen
