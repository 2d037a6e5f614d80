// The user's README that the package installs: one example for every command of the tree, each
// naming only options the command has, so that the examples stay true as commands change.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "docgen/command_model.h"
#include "docgen/shells.h"

namespace vantry::test {
namespace {

// The words of an example command line; a single-quoted part stays in its word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

std::string optionName(const std::string& word) {
  std::string name = word.substr(word.find_first_not_of('-'));
  return name.substr(0, name.find('='));
}

TEST(UserReadme, EveryCommandHasAnExampleThatUsesOnlyItsOwnOptions) {
  auto model = docgen::BuildCommandModel();
  ASSERT_TRUE(model.ok()) << model.message();
  std::map<std::string, std::set<std::string>> options;  // "group leaf" -> option names
  for (const auto& g : model->groups)
    for (const auto& l : g.leaves) {
      auto& names = options[g.word + " " + l.word];
      for (const auto& o : l.options) names.insert(o.name);
    }
  std::set<std::string> globals;
  for (const auto& o : model->globals) globals.insert(o.name);

  const std::string readme = ReadFile(std::string(VANTRY_SOURCE_DIR) + "/packaging/README.md");
  std::set<std::string> exampled;
  static const std::regex example("`(vantry-cli [^`]*)`");
  for (std::sregex_iterator it(readme.begin(), readme.end(), example), end; it != end; ++it) {
    std::vector<std::string> w = words((*it)[1].str());
    size_t i = 1;
    for (; i < w.size() && w[i][0] == '-'; ++i) {
      const std::string name = optionName(w[i]);
      ASSERT_TRUE(globals.count(name)) << (*it)[1] << ": no global option -" << name;
      bool isSwitch = std::any_of(model->globals.begin(), model->globals.end(),
                                  [&](const auto& o) { return o.name == name && o.type.empty(); });
      if (!isSwitch && w[i].find('=') == std::string::npos) ++i;
    }
    if (i + 1 >= w.size()) continue;  // the usage lines
    const std::string command = w[i] + " " + w[i + 1];
    auto leaf = options.find(command);
    if (leaf == options.end()) continue;
    exampled.insert(command);
    for (size_t k = i + 2; k < w.size(); ++k) {
      if (w[k][0] != '-') continue;
      EXPECT_TRUE(leaf->second.count(optionName(w[k]))) << (*it)[1] << ": no option " << w[k];
    }
  }
  for (const auto& [command, names] : options) EXPECT_TRUE(exampled.count(command)) << "no example of " << command;
}

}  // namespace
}  // namespace vantry::test
