#include "base/slash_path.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(SlashPath, CleansLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},           {".", "."},           {"a/b", "a/b"},         {"a//b", "a/b"},
      {"a/./b/", "a/b"},   {"a/b/../c", "a/c"},  {"a/../..", ".."},      {"../../a", "../../a"},
      {"/../a", "/a"},     {"/", "/"},           {"//a//", "/a"},        {"./keys", "keys"},
      {"a/../b/../", "."}, {"..a/b", "..a/b"},   {"a\\b/..", "."},       {"a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::clean(c.in), c.out) << c.in;
  EXPECT_EQ(path::join("./keys", "1.key"), "keys/1.key");
  EXPECT_EQ(path::join("", "1.key"), "1.key");
  EXPECT_EQ(path::join("/", "x"), "/x");
  EXPECT_EQ(path::join("", ""), ".");
}

TEST(SlashPath, BaseAndDir) {
  struct Case {
    const char* in;
    const char* base;
    const char* dir;
  } cases[] = {
      {"", ".", "."},          {"a", "a", "."},      {"a/b", "b", "a"},      {"a/b/", "b", "a/b"},
      {"/", "/", "/"},         {"//", "/", "/"},     {"/a", "a", "/"},       {"bk/../x/y", "y", "x"},
      {"a\\b", "a\\b", "."},   {"c:/db/chunk-0", "chunk-0", "c:/db"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path::base(c.in), c.base) << c.in;
    EXPECT_EQ(path::dir(c.in), c.dir) << c.in;
  }
}

TEST(SlashPath, PlainFileNames) {
  for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("x\0y", 3)})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  for (std::string good : {"chunk-000000.000000", "..x", ".hidden", " lead", "a\\b"})
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  // Each caller names the separators of the names it takes.
  EXPECT_FALSE(IsPlainFileName("a\\b", "/\\"));
}

}  // namespace
}  // namespace vantry
