// The tab-aligned tables and the combined error text.
#include <gtest/gtest.h>

#include "cli/error_list.h"
#include "cli/tabwriter.h"

namespace vantry {
namespace {

std::string tabulate(int padding, const std::string& text) {
  TabWriter w(padding);
  w.Write(text);
  return w.Flush();
}

TEST(TabWriter, AlignsColumnsOfEachBlock) {
  struct Case {
    int padding;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {0, "a\tb\nccc\td\n", "a\tb\nccc\td\n"},
      // A cell exactly as wide as the rounded width gets no tab with padding 0.
      {0, "abcdefgh\tx\nab\ty\n", "abcdefghx\nab\ty\n"},
      {4, "abcdefgh\tx\nab\ty\n", "abcdefgh\tx\nab\t\ty\n"},
      // Widths count characters, not bytes.
      {0, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\tx\nab\ty\n",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x\nab\ty\n"},
      // A line without cells ends the block: "a" is not widened by the long cell below.
      {0, "a\tb\nheading\nabcdefghijkl\tc\n", "a\tb\nheading\nabcdefghijkl\tc\n"},
      {0, "a\tb\nabcdefghijkl\tc\n", "a\t\tb\nabcdefghijkl\tc\n"},
      // A line with fewer cells ends the block only for the columns it lacks.
      {0, "a\tbbbbbbbbbbbb\tc\nd\te\nf\tg\th\n", "a\tbbbbbbbbbbbb\tc\nd\te\nf\tg\th\n"},
      {0, "a\tbbbbbbbbbbbb\tc\nf\tg\th\n", "a\tbbbbbbbbbbbb\tc\nf\tg\t\th\n"},
      // The text after the last tab is not a cell and is not padded.
      {4, "k\ta long trailing text\nkk\tv\n", "k\ta long trailing text\nkk\tv\n"},
      {4, "\tx\n\ty", "\tx\n\ty"},
      {0, "no tabs\n", "no tabs\n"},
      {0, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tabulate(c.padding, c.in), c.want) << c.padding << " " << testing::PrintToString(c.in);
}

TEST(TabWriter, GeneralHelpWidths) {
  const std::string in =
      "usage: Vantry CLI [<options>] <command> [<args>]\n\n"
      "Available options are:\n"
      "--version\tGet the version of Vantry CLI\n"
      "--help\tDisplay help\n"
      "--insecure\tSkip server certificate verification\n"
      "--output\tHow output should be formatted (text | json)\n"
      "--password\tThe admin password\n"
      "--serverurl\tThe url of the Vantry server\n"
      "--username\tThe admin username\n"
      "--verbose\tVerbose output of requests sent to the Vantry node\n"
      "\nAvailable commands are:\n"
      "admin\tA\ncertificates\tB\ncompeting\tC\nconfig_generator\tD\nencryption\tE\nprojections\tF\nuser\tG\n";
  const std::string want =
      "usage: Vantry CLI [<options>] <command> [<args>]\n\n"
      "Available options are:\n"
      "--version\tGet the version of Vantry CLI\n"
      "--help\t\tDisplay help\n"
      "--insecure\tSkip server certificate verification\n"
      "--output\tHow output should be formatted (text | json)\n"
      "--password\tThe admin password\n"
      "--serverurl\tThe url of the Vantry server\n"
      "--username\tThe admin username\n"
      "--verbose\tVerbose output of requests sent to the Vantry node\n"
      "\nAvailable commands are:\n"
      "admin\t\t\tA\ncertificates\t\tB\ncompeting\t\tC\nconfig_generator\tD\nencryption\t\tE\nprojections\t\tF\nuser\t\t\tG\n";
  EXPECT_EQ(tabulate(4, in), want);
}

TEST(TabWriter, NothingIsKeptAfterFlush) {
  TabWriter writer(0);
  writer.Write("a\t");
  writer.Write("b\n");
  EXPECT_EQ(writer.Flush(), "a\tb\n");
  EXPECT_EQ(writer.Flush(), "");
}

TEST(ErrorList, OneAndSeveralEntries) {
  ErrorList one;
  one.Add("loginname is a required field");
  EXPECT_EQ(one.Text(), "1 error occurred:\n\t* loginname is a required field\n\n");

  ErrorList three;
  for (const char* e : {"loginname is a required field", "password is a required field", "fullname is a required field"})
    three.Add(e);
  EXPECT_EQ(three.Text(),
            "3 errors occurred:\n\t* loginname is a required field\n\t* password is a required field\n\t* fullname is a "
            "required field\n\n");
}

}  // namespace
}  // namespace vantry
