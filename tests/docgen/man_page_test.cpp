// The manual page the build writes: valid for groff, complete for every leaf and option, and
// naming every environment variable the program reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "docgen/command_model.h"
#include "docgen/man_page.h"
#include "docgen/shells.h"

namespace vantry::test {
namespace {

using docgen::CommandModel;
using docgen::HelpLine;

const CommandModel& model() {
  static const CommandModel commandModel = [] {
    auto built = docgen::BuildCommandModel();
    EXPECT_TRUE(built.ok()) << built.message();
    return built.ok() ? *built : CommandModel{};
  }();
  return commandModel;
}

// The text of the section or subsection that starts with this line, up to the next one.
std::string section(const std::string& page, const std::string& start) {
  size_t at = page.find("\n" + start + "\n");
  if (at == std::string::npos) return "";
  size_t end = page.find("\n.S", at + start.size() + 2);
  return page.substr(at + 1, end == std::string::npos ? std::string::npos : end - at);
}

std::string optionTag(const docgen::OptionDoc& o, const std::string& dashes) {
  std::string name = docgen::RoffEscape(dashes + o.name);
  return o.type.empty() ? ".B " + name + "\n" : ".BI " + name + " \" " + o.type + "\"\n";
}

TEST(ManPage, GroffReadsItWithoutAWarning) {
  std::string groff = FindProgram("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  RunResult result = RunCli({"-man", "-Tutf8", "-ww", "-z", DocsFile("vantry-cli.1")}, {.binary = groff});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");

  // The same check does see a fault.
  std::string bad = MakeTempDir("man") + "/bad.1";
  WriteFile(bad, ".TH BAD 1\n.SH NAME\n.BOGUS\n");
  result = RunCli({"-man", "-Tutf8", "-ww", "-z", bad}, {.binary = groff});
  EXPECT_NE(result.err.find("BOGUS"), std::string::npos) << result.err;
}

TEST(ManPage, HasASectionForEveryGroupLeafAndOption) {
  std::string page = ReadFile(DocsFile("vantry-cli.1"));
  ASSERT_EQ(page, docgen::ManPage(model()));
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES", "ENVIRONMENT",
                              "EXIT STATUS", "EXAMPLES", "SECURITY"})
    EXPECT_NE(page.find(std::string("\n.SH ") + heading + "\n"), std::string::npos) << heading;

  std::string options = section(page, ".SH OPTIONS");
  ASSERT_EQ(model().globals.size(), 8u);
  for (const auto& o : model().globals) EXPECT_NE(options.find(".TP\n" + optionTag(o, "--")), std::string::npos) << o.name;
  EXPECT_NE(options.find(".BI \\-\\-serverurl \" string\"\nThe url of the Vantry server (default: https://localhost:2113)\n"),
            std::string::npos);
  EXPECT_NE(options.find(".BI \\-\\-username \" string\"\nThe admin username (default: admin)\n"), std::string::npos);

  ASSERT_EQ(model().groups.size(), 7u);
  size_t leaves = 0;
  for (const auto& g : model().groups) {
    std::string groupText = section(page, ".SS \"" + g.word + "\"");
    EXPECT_FALSE(groupText.empty()) << g.word;
    for (const auto& l : g.leaves) {
      ++leaves;
      EXPECT_NE(groupText.find(".TP\n.B " + docgen::RoffEscape(l.word) + "\n"), std::string::npos) << l.word;
      std::string leafText = section(page, ".SS \"" + g.word + " " + docgen::RoffEscape(l.word) + "\"");
      ASSERT_FALSE(leafText.empty()) << g.word << " " << l.word;
      for (const auto& o : l.options) {
        std::string usage = o.usage + (o.defaultValue.empty() ? "" : " (default: " + o.defaultValue + ")");
        EXPECT_NE(leafText.find(".TP\n" + optionTag(o, "-") + docgen::RoffEscape(usage) + "\n"), std::string::npos)
            << g.word << " " << l.word << " -" << o.name;
      }
    }
  }
  EXPECT_EQ(leaves, 43u);

  // The usage texts and defaults as the help shows them, and declared defaults that it does not.
  EXPECT_NE(page.find(".BI \\-days \" int\"\nThe validity period of the certificate in days (default: 5 years)\n"),
            std::string::npos);
  EXPECT_NE(page.find(".BI \\-uploadconcurrency \" uint\"\nThe number of allowed concurrent uploads (default: 5)\n"),
            std::string::npos);
  EXPECT_NE(page.find(".B \\-deletestatestream\nDelete the State Stream (default: true)\n"), std::string::npos);
  EXPECT_NE(page.find(".BI \\-gossip_discovery \" string\"\nHow nodes in the cluster will discover each other "
                      "(gossipseed, dns) (default: gossipseed)\n"),
            std::string::npos);
}

// A help text that names an option no option set declares, or an option that no help text
// describes, is a fault of the command, not of the page.
TEST(CommandModel, HelpTextsAndDeclaredOptionsAgree) {
  static const std::regex optionLike("^--?[a-z]");
  for (const auto& g : model().groups) {
    for (const auto& l : g.leaves) {
      for (const auto& o : l.options) EXPECT_FALSE(o.usage.empty()) << g.word << " " << l.word << " -" << o.name;
      for (const HelpLine& line : l.help)
        if (line.kind == HelpLine::Kind::Text) {
          EXPECT_FALSE(std::regex_search(line.text, optionLike)) << line.text;
        }
    }
  }
  for (const auto& p : docgen::PathOptions()) {
    bool declared = false;
    for (const auto& g : model().groups)
      for (const auto& l : g.leaves)
        for (const auto& o : l.options)
          if (g.word == p.group && l.word == p.leaf && o.name == p.option) declared = !o.type.empty();
    EXPECT_TRUE(declared) << p.group << " " << p.leaf << " -" << p.option;
  }
}

// The options are the binary's own: each one, given a value of the wrong form, is refused by the
// leaf's parser with the message of its type (an undeclared one would be "not defined").
TEST(CommandModel, EveryOptionIsOneTheBinaryParsesWithItsType) {
  for (const auto& g : model().groups) {
    for (const auto& l : g.leaves) {
      for (const auto& o : l.options) {
        std::string arg = "-" + o.name, want = "flag needs an argument: -" + o.name + "\n";
        if (o.type.empty()) {
          arg += "=maybe";
          want = "invalid boolean value \"maybe\" for -" + o.name + ": parse error\n";
        } else if (o.type != "string") {
          arg += "=x";
          want = "invalid value \"x\" for flag -" + o.name + ": parse error\n";
        }
        RunResult r = RunCli({g.word, l.word, arg});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, want) << g.word << " " << l.word;
      }
    }
  }
}

TEST(ManPage, NamesEveryEnvironmentVariableTheProgramReads) {
  static const std::regex read(R"((?:getenv|env|GetEnvironmentVariableW?|Variable =)\s*\(?\s*L?"([A-Z][A-Z0-9_]+)\")");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(VANTRY_SOURCE_DIR) + "/src")) {
    if (!entry.is_regular_file()) continue;
    std::string text = ReadFile(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), read), end; it != end; ++it) names.insert((*it)[1]);
  }
  ASSERT_GT(names.size(), 15u);
  std::string environment = section(ReadFile(DocsFile("vantry-cli.1")), ".SH ENVIRONMENT");
  for (const auto& name : names) EXPECT_NE(environment.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace vantry::test
