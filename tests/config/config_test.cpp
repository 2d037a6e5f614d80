// The configuration file seen from outside: its values show up as the defaults of the global usage
// listing, and its faults as one "[error]" log line with exit code 1.
#include <filesystem>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/strings.h"
#include "support/run_cli.h"

namespace vantry {
namespace {

using test::MakeTempDir;
using test::MaskLogDates;
using test::RunCli;
using test::RunOptions;
using test::UserConfigFile;
using test::WriteFile;

const char* kSecret = "s3cret-Pa55";

struct Settings {
  std::string serverUrl;
  std::string username = "admin";
  std::string output = "text";
  bool verbose = false;
  bool insecure = false;
};

std::string defaultOf(const std::string& v) { return v.empty() ? "" : " (default " + Quote(v) + ")"; }

// What "-bogus" makes the global option parser write before the general help.
std::string listing(const Settings& settings) {
  return "flag provided but not defined: -bogus\n"
         "Usage of config:\n"
         "  -insecure\n    \tSkip server certificate verification" + std::string(settings.insecure ? " (default true)" : "") + "\n"
         "  -output string\n    \tHow output should be formatted (text | json)" + defaultOf(settings.output) + "\n"
         "  -password string\n    \tThe admin password\n"
         "  -serverurl string\n    \tThe url of the Vantry server" + defaultOf(settings.serverUrl) + "\n"
         "  -username string\n    \tThe admin username" + defaultOf(settings.username) + "\n"
         "  -verbose\n    \tVerbose output of requests sent to the Vantry node" + std::string(settings.verbose ? " (default true)" : "") + "\n"
         "usage: Vantry CLI [<options>] <command> [<args>]\n";
}

void expectListing(const std::string& content, const Settings& want) {
  UserConfigFile file(content);
  auto result = RunCli({"-bogus"}, file.Options());
  SCOPED_TRACE(content);
  EXPECT_EQ(result.exitCode, 1);
  std::string head = listing(want);
  EXPECT_EQ(result.err.substr(0, head.size()), head);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.find(kSecret), std::string::npos);
}

TEST(ConfigFile, ValuesBecomeTheDefaultsOfTheGlobalOptions) {
  struct Case {
    std::string content;
    Settings want;
  };
  Settings verboseOnly;
  verboseOnly.verbose = true;
  Settings jsonServer;
  jsonServer.serverUrl = "https://10.0.0.1:2113";
  Settings numericUser;
  numericUser.username = "123";
  Settings everything{"https://db:2113", "ops", "json", true, true};
  Settings dbServer;
  dbServer.serverUrl = "https://db:2113";
  Settings emptyUser;
  emptyUser.username = "";
  Settings lastWins;
  lastWins.username = "second";
  Settings heredocUrl;
  heredocUrl.serverUrl = "http://h:2113\n";
  const Case cases[] = {
      {"", {}},
      {"verbose = true\n", verboseOnly},
      {"  {\"server_url\": \"https://10.0.0.1:2113\", \"password\": \"" + std::string(kSecret) + "\"}", jsonServer},
      {"username = 123", numericUser},
      // The key that fills the server URL is server_url; serverurl is an unknown key.
      {"serverurl = \"https://ignored:2113\"", {}},
      {"SERVER_URL = \"https://db:2113\"\nUserName = \"ops\"\npassword = \"" + std::string(kSecret) +
           "\"\noutput = \"json\"\nVERBOSE = true\ninsecureskipverify = true\n",
       everything},
      {"username = \"\"", emptyUser},
      // A password written into the server URL is used, but not shown in the listing.
      {"server_url = \"https://ops:" + std::string(kSecret) + "@db:2113\"", dbServer},
      {"username = \"first\"\nusername = \"second\"", lastWins},
      {"server_url = <<-EOF\n    http://h:2113\n    EOF\npassword = <<EOF\n" + std::string(kSecret) + "\nEOF\n", heredocUrl},
      // The byte-order mark Windows editors write is not part of the first key, in either form.
      {"\xEF\xBB\xBFSERVER_URL = \"https://db:2113\"\nUserName = \"ops\"\npassword = \"" + std::string(kSecret) +
           "\"\noutput = \"json\"\nVERBOSE = true\ninsecureskipverify = true\n",
       everything},
      {"\xEF\xBB\xBF  {\"server_url\": \"https://10.0.0.1:2113\"}", jsonServer},
      // Lists and blocks under unknown keys are read and dropped, whatever they hold.
      {"extra = [1, {a = 2}]\nblock \"x\" { verbose = true }\nverbose = false", {}},
  };
  for (const auto& c : cases) expectListing(c.content, c.want);
}

std::string incorrectFormat(const std::string& path, const std::string& details) {
  return "<date> [error] The vantry config file at " + path +
         " is in the incorrect format.\nExample contents of a good configuration file\n\tserverurl=\"https://127.0.0.1:2113\"\n"
         "\tusername=\"admin\"\n\tpassword=\"mapletoe\"\n    output=\"json\"\n\tverbose=false\n\tInsecureSkipVerify=false\n"
         "Details: " + details + "\n";
}

TEST(ConfigFile, FaultsEndTheProgramWithOneErrorLine) {
  struct Case {
    std::string content;
    std::string want;  // %s is the file's path
  };
  const std::string text = kSecret;
  const Case cases[] = {
      {"Verbose = \"true\"", "<date> [error] The value of Verbose in the vantry config file (line 1, column 11) must be true or false, not a quoted string\n"},
      {"username = 1.5", "<date> [error] The value of username in the vantry config file (line 1, column 12) must be a quoted string, a heredoc or a whole number, not a number with a fraction or an exponent\n"},
      {"password = [\"" + text + "\"]", "<date> [error] The value of password in the vantry config file (line 1, column 12) must be a quoted string, a heredoc or a whole number, not a list\n"},
      {"{\"insecureSkipVerify\": \"" + text + "\"}", "<date> [error] The value of insecureSkipVerify in the vantry config file must be true or false, not a quoted string\n"},
      {"output \"x\" { }", "<date> [error] The value of output in the vantry config file (line 1, column 12) must be a quoted string, a heredoc or a whole number, not an object\n"},
      {"verbose = yes", incorrectFormat("%s", "line 1, column 11: expected a value (a quoted string, a number, true or false, a heredoc, a list or an object), found an identifier")},
      {"password = \"" + text, incorrectFormat("%s", "line 1, column 12: the quoted string is not terminated")},
      {"password = " + text, incorrectFormat("%s", "line 1, column 12: expected a value (a quoted string, a number, true or false, a heredoc, a list or an object), found an identifier")},
      {"{\"password\": " + text + "}", incorrectFormat("%s", "line 1, column 14: syntax error while parsing value - invalid literal")},
  };
  for (const auto& c : cases) {
    UserConfigFile file(c.content);
    auto r = RunCli({"user", "list"}, file.Options());
    std::string want = c.want;
    if (size_t position = want.find("%s"); position != std::string::npos) want.replace(position, 2, file.Path());
    EXPECT_EQ(r.exitCode, 1) << c.content;
    EXPECT_EQ(MaskLogDates(r.err), want) << c.content;
    EXPECT_EQ(r.out, "") << c.content;
  }
}

TEST(ConfigFile, ADirectoryInPlaceOfTheFileIsAReadError) {
  UserConfigFile file(UserConfigFile::Kind::Directory);
  auto r = RunCli({"user", "list"}, file.Options());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(MaskLogDates(r.err), "<date> [error] Error reading " + file.Path() + ": Is a directory\n");
}

#ifndef _WIN32
TEST(ConfigFile, AFileWithoutReadPermissionIsAReadError) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  UserConfigFile file("verbose = true");
  chmod(file.Path().c_str(), 0);
  auto result = RunCli({"user", "list"}, file.Options());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(MaskLogDates(result.err), "<date> [error] Error reading " + file.Path() + ": Permission denied\n");
}

// XDG_CONFIG_HOME and HOME name the folder on Linux only.
TEST(ConfigFile, RelativeConfigHomeFallsBackToHomeConfig) {
  std::string cwd = MakeTempDir("vantry-cwd");
  std::filesystem::create_directories(cwd + "/rel");
  WriteFile(cwd + "/rel/vantry.rc", "verbose = yes");  // would fail the run if it were read
  std::string home = MakeTempDir("vantry-home");
  std::filesystem::create_directories(home + "/.config");
  WriteFile(home + "/.config/vantry.rc", "username = \"from-home\"");

  RunOptions options;
  options.isolateConfig = false;
  options.env["XDG_CONFIG_HOME"] = "rel";
  options.cwd = cwd;
  options.env["HOME"] = home;
  auto result = RunCli({"-bogus"}, options);
  Settings want;
  want.username = "from-home";
  std::string head = listing(want);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.substr(0, head.size()), head);
}
#endif

}  // namespace
}  // namespace vantry
