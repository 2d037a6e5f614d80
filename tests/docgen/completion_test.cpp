// The completion scripts the build writes, run in the real shells: bash's function called with
// COMP_WORDS and COMP_CWORD as bash makes them, zsh's with its words and stand-ins for the
// completion builtins, fish's through complete -C. Each case runs in a directory holding the
// folders db1, db2 and "my dir" and the files ca.crt and q.js.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "docgen/shells.h"

namespace vantry::test {
namespace {

const std::vector<std::string> kGroups = {"admin",      "certificates", "competing", "config_generator",
                                          "encryption", "projections",  "user"};

// The words bash would give the function, from the line as typed up to the cursor: white space
// separates words, a run of COMP_WORDBREAKS characters is a word of its own, a backslash keeps
// the next character in its word.
const char* kBashDriver = R"SH(
completion=$1 line=$2
if [[ -n ${3+set} ]]; then COMP_WORDBREAKS=$3; else COMP_WORDBREAKS=$' \t\n"\'@><=;|&(:'; fi
source "$completion"
# The script silences compopt's complaints outside readline; what it asked for goes to stderr.
exec 3>&2
compopt() { printf 'compopt %s\n' "$*" >&3; }
COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=()
word='' kind=''
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [[ $c == [[:space:]] ]]; then
    [[ -n $kind ]] && COMP_WORDS+=("$word")
    word='' kind=''
    continue
  fi
  if [[ $c == '\' ]]; then
    t=w
    c+=${line:i+1:1}
    ((i++))
  elif [[ $COMP_WORDBREAKS == *"$c"* ]]; then
    t=b
  else
    t=w
  fi
  if [[ -n $kind && $kind != "$t" ]]; then
    COMP_WORDS+=("$word")
    word=''
  fi
  word+=$c
  kind=$t
done
COMP_WORDS+=("$word")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_vantry_cli
printf '%s\n' "${COMPREPLY[@]}"
)SH";

// compadd and _files print what they were given; the words are the test's.
const char* kZshDriver = R"SH(
compadd() { [[ $1 == -- ]] && shift; print -rl -- "$@"; }
_files() { print -r -- "_files($*) $IPREFIX|$PREFIX"; }
source $1
shift
words=("$@")
CURRENT=$#words
PREFIX=$words[CURRENT]
IPREFIX=''
_vantry-cli
)SH";

class Completion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(MakeTempDir("completion"));
    for (const char* d : {"db1", "db2", "my dir"}) std::filesystem::create_directory(*dir_ + "/" + d);
    for (const char* f : {"ca.crt", "q.js"}) WriteFile(*dir_ + "/" + f, "");
    home_ = new std::string(MakeTempDir("completion-home"));
  }

  // The shell's output lines, sorted, without empty ones.
  static std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> all;
    for (const std::string& l : Split(out, "\n"))
      if (!l.empty()) all.push_back(l);
    std::sort(all.begin(), all.end());
    return all;
  }

  static RunOptions inFixture() {
    return {.env = {{"HOME", *home_}, {"XDG_DATA_HOME", *home_}}, .cwd = *dir_};
  }

  struct Bash {
    std::vector<std::string> candidates;
    std::string compopt;
  };
  static Bash bash(const std::string& line, const std::optional<std::string>& wordBreaks = std::nullopt) {
    static const std::string driver = [] {
      std::string path = MakeTempDir("bash-driver") + "/driver.bash";
      WriteFile(path, kBashDriver);
      return path;
    }();
    std::vector<std::string> args = {"--norc", "--noprofile", driver, DocsFile("vantry-cli.bash"), line};
    if (wordBreaks) args.push_back(*wordBreaks);
    RunOptions options = inFixture();
    options.binary = FindProgram("bash");
    RunResult result = RunCli(args, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return {lines(result.out), result.err};
  }

  static inline std::string* dir_ = nullptr;
  static inline std::string* home_ = nullptr;
};

TEST_F(Completion, EveryScriptParsesInItsShell) {
  struct Case {
    const char* shell;
    const char* file;
  } cases[] = {{"bash", "vantry-cli.bash"}, {"zsh", "_vantry-cli"}, {"fish", "vantry-cli.fish"}};
  std::string missing;
  for (const auto& c : cases) {
    std::string shell = FindProgram(c.shell);
    if (shell.empty()) {
      missing += std::string(" ") + c.shell;
      continue;
    }
    RunOptions o = inFixture();
    o.binary = shell;
    RunResult r = RunCli({"-n", DocsFile(c.file)}, o);
    EXPECT_EQ(r.exitCode, 0) << c.shell << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.shell;
  }
  if (!missing.empty()) GTEST_SKIP() << "not installed:" << missing;
}

TEST_F(Completion, BashCompletesGroupsCommandsOptionsAndPaths) {
  const std::string filenames = "compopt -o filenames\n", nospace = "compopt -o nospace\n";
  struct Case {
    std::string line;
    std::vector<std::string> want;
    std::string compopt;
  } cases[] = {
      {"vantry-cli ", kGroups, ""},
      {"vantry-cli co", {"competing", "config_generator"}, ""},
      {"vantry-cli -",
       {"-help", "-insecure", "-output", "-password", "-serverurl", "-username", "-verbose", "-version"},
       ""},
      {"vantry-cli --ser", {"--serverurl"}, ""},
      // Values of the global options are skipped, whatever bash split them into; switches take none.
      {"vantry-cli -serverurl https://node1:2113 -verbose u", {"user"}, ""},
      {"vantry-cli -serverurl=https://node1:2113 u", {"user"}, ""},
      {"vantry-cli -output json ", kGroups, ""},
      {"vantry-cli admin s", {"s3_backup", "s3_restore", "s3_verify", "scan_broken_linktos", "scavenge", "shutdown"}, ""},
      {"vantry-cli admin -", {"-help"}, ""},
      {"vantry-cli user --help ",
       {"add", "change_password", "delete", "disable", "enable", "list", "reset_password", "update"},
       ""},
      {"vantry-cli user add ", {"-fullname", "-isadmin", "-isoperations", "-loginname", "-password"}, ""},
      {"vantry-cli user add -isadmin -l", {"-loginname"}, ""},
      {"vantry-cli user add -loginname ", {}, ""},
      {"vantry-cli user list ", {}, ""},
      {"vantry-cli bogus ", {}, ""},
      {"vantry-cli admin verify_db -databasepath ", {"db1", "db2", "my dir"}, filenames},
      {"vantry-cli admin verify_db -databasepath d", {"db1", "db2"}, filenames},
      {"vantry-cli admin verify_db -databasepath my\\ ", {"my dir"}, filenames},
      // bash splits at "=": readline replaces only the path.
      {"vantry-cli admin verify_db -databasepath=d", {"db1", "db2"}, filenames},
      {"vantry-cli admin verify_db --indexpath=", {"db1", "db2", "my dir"}, filenames},
      {"vantry-cli certificates create_node -ca-key ", {"ca.crt", "db1", "db2", "my dir", "q.js"}, filenames},
      {"vantry-cli admin s3_backup -databasesource ", {"db1", "db2", "my dir"}, filenames},
      {"vantry-cli admin s3_backup -databasedestination ", {}, ""},
      // A file reference: "@" and a file; readline replaces the "@" too.
      {"vantry-cli competing create -config @q", {"@q.js"}, nospace},
      {"vantry-cli competing create -config=@", {"@ca.crt", "@db1/", "@db2/", "@my\\ dir/", "@q.js"}, nospace},
      {"vantry-cli competing create -config {", {}, ""},
      // Options that take one of a few words offer them, from the command's own table.
      {"vantry-cli config_generator create_config -run_projections ", {"all", "none", "system"}, ""},
      {"vantry-cli config_generator create_config -network_type c", {"cloud"}, ""},
      {"vantry-cli config_generator create_config -gossip_discovery=d", {"dns"}, ""},
      {"vantry-cli encryption generate-master-key -format ", {"vantrydb"}, ""},
      {"vantry-cli projections new -type ", {"c", "o", "t"}, ""},
      {"vantry-cli projections new -type x", {}, ""},
  };
  for (const auto& c : cases) {
    Bash got = bash(c.line);
    EXPECT_EQ(got.candidates, c.want) << c.line;
    EXPECT_EQ(got.compopt, c.compopt) << c.line;
  }
}

TEST_F(Completion, BashWithoutEqualsOrAtAmongTheWordBreaksCompletesWholeWords) {
  Bash got = bash("vantry-cli admin verify_db -databasepath=d", std::string(" \t\n"));
  EXPECT_EQ(got.candidates, (std::vector<std::string>{"-databasepath=db1/", "-databasepath=db2/"}));
  EXPECT_EQ(got.compopt, "compopt -o nospace\n");
  got = bash("vantry-cli competing create -config @q", std::string(" \t\n"));
  EXPECT_EQ(got.candidates, (std::vector<std::string>{"@q.js"}));
  got = bash("vantry-cli config_generator create_config -network_type=l", std::string(" \t\n"));
  EXPECT_EQ(got.candidates, (std::vector<std::string>{"-network_type=lan"}));
}

TEST_F(Completion, ZshCompletesGroupsCommandsOptionsAndPaths) {
  std::string zsh = FindProgram("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  std::string driver = MakeTempDir("zsh-driver") + "/driver.zsh";
  WriteFile(driver, kZshDriver);
  const std::vector<std::string> doubleDashed = {"--help",      "--insecure", "--output",  "--password",
                                                 "--serverurl", "--username", "--verbose", "--version"};
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"vantry-cli ", kGroups},
      {"vantry-cli --s", doubleDashed},
      {"vantry-cli -serverurl https://node1:2113 -verbose ", kGroups},
      {"vantry-cli user ", {"add", "change_password", "delete", "disable", "enable", "list", "reset_password", "update"}},
      {"vantry-cli user add ", {"-fullname", "-isadmin", "-isoperations", "-loginname", "-password"}},
      {"vantry-cli user add -isadmin ", {"-fullname", "-isadmin", "-isoperations", "-loginname", "-password"}},
      {"vantry-cli user add -loginname ", {}},
      {"vantry-cli admin verify_db -databasepath ", {"_files(-/) |"}},
      {"vantry-cli admin verify_db -databasepath=d", {"_files(-/) -databasepath=|d"}},
      {"vantry-cli certificates create_node -ca-key c", {"_files() |c"}},
      {"vantry-cli competing create -config @q", {"_files() @|q"}},
      {"vantry-cli competing create -config=@q", {"_files() -config=@|q"}},
      {"vantry-cli competing create -config {", {}},
      {"vantry-cli config_generator create_config -run_projections ", {"all", "none", "system"}},
      {"vantry-cli config_generator create_config -network_type=c", {"cloud", "lan"}},
      {"vantry-cli projections new -type ", {"c", "o", "t"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-f", driver, DocsFile("_vantry-cli")};
    for (const std::string& w : Split(c.line, " ")) args.push_back(w);
    RunOptions o = inFixture();
    o.binary = zsh;
    RunResult r = RunCli(args, o);
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_EQ(lines(r.out), c.want) << c.line;
  }
}

TEST_F(Completion, FishCompletesGroupsCommandsOptionsAndPathsWithDescriptions) {
  std::string fish = FindProgram("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  auto complete = [&](const std::string& line) {
    RunOptions o = inFixture();
    o.binary = fish;
    RunResult r = RunCli({"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]", DocsFile("vantry-cli.fish"), line}, o);
    EXPECT_EQ(r.err, "") << line;
    return lines(r.out);
  };
  auto names = [](std::vector<std::string> found) {
    for (auto& f : found) f = f.substr(0, f.find('\t'));
    return found;
  };
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {"vantry-cli ", kGroups},
      {"vantry-cli --ser", {"--serverurl"}},
      {"vantry-cli -serverurl https://node1:2113 -verbose u", {"user"}},
      {"vantry-cli admin sc", {"scan_broken_linktos", "scavenge"}},
      {"vantry-cli user add ", {"-fullname", "-isadmin", "-isoperations", "-loginname", "-password"}},
      {"vantry-cli user add -loginname ", {}},
      {"vantry-cli admin verify_db -databasepath ", {"db1/", "db2/", "my dir/"}},
      {"vantry-cli admin verify_db -databasepath=d", {"-databasepath=db1/", "-databasepath=db2/"}},
      {"vantry-cli certificates create_node -ca-key c", {"ca.crt"}},
      {"vantry-cli competing create -config @q", {"@q.js"}},
      {"vantry-cli competing create -config {", {}},
      {"vantry-cli config_generator create_config -run_projections ", {"all", "none", "system"}},
      {"vantry-cli config_generator create_config -network_type=c", {"-network_type=cloud"}},
      {"vantry-cli encryption generate-master-key -format v", {"vantrydb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(complete(c.line)), c.want) << c.line;

  EXPECT_EQ(complete("vantry-cli user a"), (std::vector<std::string>{"add\tAdd a user"}));
  EXPECT_EQ(complete("vantry-cli user add -logi"), (std::vector<std::string>{"-loginname\tLogin Name"}));
  EXPECT_EQ(complete("vantry-cli --h"), (std::vector<std::string>{"--help\tDisplay help"}));
}

}  // namespace
}  // namespace vantry::test
