#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/fake_server.h"
#include "support/run_cli.h"

using namespace vantry::test;

namespace {

const std::string kGeneralHelp =
    "usage: Vantry CLI [<options>] <command> [<args>]\n"
    "\n"
    "Available options are:\n"
    "--version\tGet the version of Vantry CLI\n"
    "--help\t\tDisplay help\n"
    "--insecure\tSkip server certificate verification\n"
    "--output\tHow output should be formatted (text | json)\n"
    "--password\tThe admin password\n"
    "--serverurl\tThe url of the Vantry server\n"
    "--username\tThe admin username\n"
    "--verbose\tVerbose output of requests sent to the Vantry node\n"
    "\n"
    "Available commands are:\n"
    "admin\t\t\tadmin (scavenge, shutdown, merge_indexes, calculate_stream_size, db_stats, scan_broken_linktos, "
    "backup, restore, s3_backup, s3_restore, azure_backup, azure_restore, verify_db, clear_scavenge_streams, "
    "delete_streams)\n"
    "certificates\t\tcertificates (create_ca, create_node)\n"
    "competing\t\tcompeting (list, create, update)\n"
    "config_generator\tconfig_generator (create_config)\n"
    "encryption\t\tencryption (generate-master-key)\n"
    "projections\t\tprojections (delete, disable, enable, list, new, result, state, status, restore_checkpoint, "
    "has_stalled)\n"
    "user\t\t\tuser (add, change_password, delete, disable, update, enable, list, reset_password)\n"
    "\n";

const std::string kAdminBasicHelp =
    "usage: Vantry CLI admin [--version] [--help] <command> [<args>]\n"
    "\n"
    "Available commands are:\n"
    "    azure_backup              Backs up the Vantry database to the specified container in Azure Blob Storage\n"
    "    azure_restore             Restores an Vantry database from a specified container in Azure Blob Storage\n"
    "    azure_verify              Verifies a Vantry database backup in Azure Blob Storage without restoring it\n"
    "    backup                    Backs up the Vantry database to the destination directory\n"
    "    calculate_stream_size     Calculates the size on disk of the give stream\n"
    "    clear_scavenge_streams    Deletes all the scavenge history streams\n"
    "    db_stats                  Does a full scan of an Vantry database and outputs stream statistics\n"
    "    delete_streams            Deletes streams matching the specified regular expression\n"
    "    merge_indexes             Manually merge indexes of Vantry\n"
    "    restore                   Restores the Vantry database from the provided location to the destination "
    "directory\n"
    "    s3_backup                 Backs up the Vantry to an S3 bucket\n"
    "    s3_restore                Restores Vantry from an S3 bucket\n"
    "    s3_verify                 Verifies a Vantry backup in an S3 bucket without restoring it\n"
    "    scan_broken_linktos       Does a full scan of an Vantry database for broken linkTo events and outputs "
    "safe truncate before positions for streams containing these events\n"
    "    scavenge                  Schedule a scavenge on Vantry\n"
    "    shutdown                  Shutdown the Vantry instance\n"
    "    verify_db                 Verify the integrity of an Vantry database\n"
    "\n";

const std::string kInvalidFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

const std::string kScavengeHelp =
    "Usage: scavenge\n\tSchedule a scavenge on Vantry\nOptions:\n  -startfromchunk\tThe chunk number to start the "
    "scavenge from\n  -threads\t\tThe number of threads to use for the scavenge operation";

const std::string kGlobalUsage =
    "Usage of config:\n"
    "  -insecure\n"
    "    \tSkip server certificate verification\n"
    "  -output string\n"
    "    \tHow output should be formatted (text | json) (default \"text\")\n"
    "  -password string\n"
    "    \tThe admin password\n"
    "  -serverurl string\n"
    "    \tThe url of the Vantry server\n"
    "  -username string\n"
    "    \tThe admin username (default \"admin\")\n"
    "  -verbose\n"
    "    \tVerbose output of requests sent to the Vantry node\n";

}  // namespace

TEST(Shell, VersionFlagsPrintVersionAndExitOne) {
  for (const char* flag : {"--version", "-v", "-version"}) {
    auto r = RunCli({flag});
    EXPECT_EQ(r.exitCode, 1) << flag;
    EXPECT_EQ(r.err, "1.11.0\n") << flag;
    EXPECT_EQ(r.out, "") << flag;
  }
}

TEST(Shell, GeneralHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"-h"}, {"bogus"}, {"", "-help"}}) {
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kGeneralHelp);
  }
}

TEST(Shell, GroupHelpAndBasicHelp) {
  auto r = RunCli({"--help", "user"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "usage: user [--help] <command> [<args>]\n\nAvailable commands:\n"
            "user (add, change_password, delete, disable, update, enable, list, reset_password)\n");
  r = RunCli({"admin", "bogus"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kAdminBasicHelp);
  r = RunCli({"admin"});
  EXPECT_EQ(r.err, kAdminBasicHelp);
  r = RunCli({"competing", "-x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind(kInvalidFlags + "usage: Vantry CLI competing [--version] [--help] <command> [<args>]\n", 0), 0u)
      << r.err;
}

TEST(Shell, HelpFlagBeforeLeafPrintsItsHelpPlain) {
  auto r = RunCli({"admin", "--help", "scavenge"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kScavengeHelp + "\n");
  // After the leaf's word the flag belongs to the leaf's own options: coloured, on stdout.
  r = RunCli({"admin", "scavenge", "--help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Colored(kScavengeHelp) + "\n");
}

TEST(Shell, VersionFlagInsideAGroupIsIgnored) {
  auto r = RunCli({"admin", "--version", "scavenge", "-bogus"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -bogus\n");
}

TEST(Shell, InvalidLeadingOptions) {
  std::string url = "http://127.0.0.1:1";
  auto r = RunCli({"--help", "-serverurl", url, "admin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kInvalidFlags + kGeneralHelp);
}

TEST(Shell, GlobalOptionErrorsAreReportedAndDispatchGoesOn) {
  FakeServer server;
  server.On("POST", "/admin/scavenge", {200, ""});
  auto r = RunCli({"-serverurl", server.Url(), "-bogus", "admin", "scavenge"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The listing shows the defaults the options started with, never the password.
  EXPECT_EQ(MaskLogDates(r.err),
            "flag provided but not defined: -bogus\n" + kGlobalUsage + "<date> [info] scavenge request issued successfully\n");
  EXPECT_EQ(server.Requests().size(), 1u);

  r = RunCli({"-password", "hunter2", "-output", "json", "-bogus"});
  EXPECT_EQ(r.exitCode, 1);
  std::string expected = kGlobalUsage;
  EXPECT_EQ(r.err.substr(0, r.err.find("usage: Vantry CLI")),
            "flag provided but not defined: -bogus\n" + expected);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
}

TEST(Shell, ServerUrlOptionPlacement) {
  FakeServer server;
  server.On("POST", "/admin/scavenge", {200, ""});
  // Behind the leaf's word it is the leaf's option, which scavenge does not have.
  auto r = RunCli({"admin", "scavenge", "-serverurl", server.Url()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "flag provided but not defined: -serverurl\n");
  EXPECT_TRUE(server.Requests().empty());
  // Given without a command: taken, then the general help.
  r = RunCli({"-serverurl", server.Url()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kGeneralHelp);
  // An empty value means the default server.
  r = RunCli({"-serverurl", "", "admin", "scavenge", "-x"});
  EXPECT_EQ(r.exitCode, 1);
  r = RunCli({"-serverurl=", "admin", "scavenge"}, {.timeoutSeconds = 20});
  EXPECT_NE(r.out.find("Sending scavenge request to 'https://localhost:2113/admin/scavenge'\n"), std::string::npos);
}

TEST(Shell, GlobalBooleanFollowedByFalseEndsOptions) {
  auto r = RunCli({"-verbose", "false", "admin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kGeneralHelp);
}

// A word left after a leaf's options is refused before anything is sent or touched, as the
// parser refuses a bad option: its message on standard error, then the leaf's help. A value with
// an unquoted blank is cut in two, and an option after a stray word would never be seen.
TEST(Shell, LeavesRefuseWordsLeftAfterTheirOptions) {
  const std::string root = MakeTempDir("vantry-stray");
  std::filesystem::create_directories(root + "/my/old-project");
  WriteFile(root + "/my/old-project/notes", "keep");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const auto& c : std::vector<Case>{
           {{"user", "add", "-loginname", "a", "-password", "b", "-fullname", "c", "stray", "-isadmin"},
            "unexpected arguments after the options: \"stray\" \"-isadmin\""},
           // A switch takes a value only after "=": the word after it is left over.
           {{"user", "add", "-loginname", "a", "-password", "b", "-fullname", "c", "-isadmin", "false"},
            "unexpected argument after the options: \"false\""},
           {{"admin", "backup", "-y", "-databasesource", root + "/live", "-databasedestination", root + "/my",
             "backups", "-differential"},
            "unexpected arguments after the options: \"backups\" \"-differential\""},
           {{"admin", "scavenge", "--", "-threads", "2"}, "unexpected arguments after the options: \"-threads\" \"2\""},
           {{"admin", "verify_db", "-databasepath", root + "/live", "-"},
            "unexpected argument after the options: \"-\""},
           {{"encryption", "generate-master-key", "a b"}, "unexpected argument after the options: \"a b\""},
       }) {
    FakeServer server;
    std::vector<std::string> args = {"-serverurl", server.Url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunCli(args, {.cwd = root});
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out, RunCli({c.args[0], c.args[1], "--help"}).out) << c.err;
    EXPECT_TRUE(server.Requests().empty()) << c.err;
  }
  // Nothing was written or removed.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    entries.push_back(std::filesystem::relative(e.path(), root).generic_string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"my", "my/old-project", "my/old-project/notes"}));
}
