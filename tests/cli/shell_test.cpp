#include <gtest/gtest.h>

#include "support/run_cli.h"

using vantry::test::RunCli;

TEST(Shell, VersionFlagsPrintVersionAndExitOne) {
  for (const char* flag : {"--version", "-v", "-version"}) {
    auto r = RunCli({flag});
    EXPECT_EQ(r.exitCode, 1) << flag;
    EXPECT_EQ(r.err, "1.11.0\n") << flag;
    EXPECT_EQ(r.out, "") << flag;
  }
}
