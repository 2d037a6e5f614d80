// The interrupt key at a confirmation: the question ends with a line feed and counts as no.
#include <gtest/gtest.h>

#include "support/backup_support.h"

using namespace vantry::test;

TEST(Confirmation, InterruptKeyCountsAsNo) {
  std::string root = MakeTempDir("vantry-interrupt");
  WriteTree(root + "/db", {{"chunk-000000.000000", ChunkBytes(0, "event", true)},
                           {"writer.chk", Checkpoint(0)},
                           {"chaser.chk", Checkpoint(0)},
                           {"truncate.chk", Checkpoint(0)},
                           {"index/indexmap", "x"}});
  WriteTree(root + "/bk", {{"kept", "stays"}});
  auto r = RunCliInterruptedAt(
      {"admin", "backup", "-databasesource", root + "/db", "-databasedestination", root + "/bk"}, AskLine());
  EXPECT_EQ(r.exitCode, 1);
  std::string afterPrompt = r.out.substr(r.out.find(AskLine()) + AskLine().size());
  EXPECT_EQ(afterPrompt, "\n" + Inf("Aborting backup operation"));
  EXPECT_EQ(r.err, Err("[error] backup failed!"));
  EXPECT_EQ(ReadFile(root + "/bk/kept"), "stays");
}
