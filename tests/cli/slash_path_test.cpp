/*
 * Checks that slash paths are cleaned and joined by their text alone, with the expected result of
 * each case written beside its input.
 */
#include "cli/slash_path.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(SlashPath, CleansLexically) {
  // Only forward slashes separate, so a\b is a single name and a\b/.. cleans to a dot.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},           {".", "."},           {"a/b", "a/b"},         {"a//b", "a/b"},
      {"a/./b/", "a/b"},   {"a/b/../c", "a/c"},  {"a/../..", ".."},      {"../../a", "../../a"},
      {"/../a", "/a"},     {"/", "/"},           {"//a//", "/a"},        {"./keys", "keys"},
      {"a/../b/../", "."}, {"..a/b", "..a/b"},   {"a\\b/..", "."},       {"a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanSlashPath(c.in), c.out) << c.in;
  EXPECT_EQ(JoinSlashPath("./keys", "1.key"), "keys/1.key");
  EXPECT_EQ(JoinSlashPath("", "1.key"), "1.key");
  EXPECT_EQ(JoinSlashPath("/", "x"), "/x");
}

}  // namespace
}  // namespace vantry
