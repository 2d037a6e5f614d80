#include "config/hcl.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace vantry::hcl {
namespace {

// A compact rendering of the tree: "s" strings, "h" heredocs, "#" whole numbers, "~" other
// numbers, keys joined by spaces.
std::string dump(const Node& count) {
  switch (count.kind) {
    case Kind::String: return Quote(count.text);
    case Kind::Heredoc: return "h" + Quote(count.text);
    case Kind::Number: return "#" + count.text;
    case Kind::Float: return "~" + count.text;
    case Kind::Bool: return count.text;
    case Kind::Null: return "null";
    case Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < count.elements.size(); ++i) out += (i ? "," : "") + dump(count.elements[i]);
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "{";
      for (size_t i = 0; i < count.items.size(); ++i) out += (i ? " " : "") + Join(count.items[i].keys, " ") + "=" + dump(count.items[i].value);
      return out + "}";
    }
  }
  return "?";
}

struct Case {
  const char* input;
  const char* want;  // the dump, or the error text
};

TEST(Hcl, ParsesDocuments) {
  const Case cases[] = {
      {"", "{}"},
      {" \t\r\n# hash\n// slashes\n/* block\n * over lines */", "{}"},
      {"a = \"x\\n\\t\\\"\\\\\\a\\u00e9\\U0001F600\\x41\\101\"", R"({a="x\n\t\"\\\aé😀AA"})"},
      {"a = \"tab\there\" # trailing comment", R"({a="tab\there"})"},
      {"a = <<EOF\nline1\n  line2\nEOF\n", R"({a=h"line1\n  line2\n"})"},
      {"a = <<EOF\nEOF", R"({a=h""})"},
      {"a = <<EOF\nnot EOF\n EOFX\n  EOF\nb = 1", R"({a=h"not EOF\n EOFX\n" b=#1})"},
      {"a = <<-EOT\n    x\n      y\n    EOT\n", R"({a=h"x\n  y\n"})"},
      {"a = <<-EOT\n    x\n  y\n    EOT\n", R"({a=h"    x\n  y\n"})"},
      // Lines that end with a carriage return and a line feed (a file written on Windows) hold
      // the same value; a carriage return inside a line stays.
      {"a = <<EOF\r\nx\r\ny\rz\r\nEOF\r\n", R"({a=h"x\ny\rz\n"})"},
      {"a = <<-EOF\r\n  x\r\n  y\r\n  EOF\r\n", R"({a=h"x\ny\n"})"},
      {"a = 1 b = -2 c = 0x1F d = 1.5 e = -1e10 f = 2E+3 g = 017 h = .5 i = 09.5 j = 0", "{a=#1 b=#-2 c=#0x1F d=~1.5 e=~-1e10 f=~2E+3 g=#017 h=~.5 i=~09.5 j=#0}"},
      {"t = true f = false", "{t=true f=false}"},
      {"l = [1, \"a\", [true], {x = 1}, <<EOF\nh\nEOF\n,]", R"({l=[#1,"a",[true],{x=#1},h"h\n"]})"},
      {"l = [\n  # comment\n  1, // more\n  2\n]\ne = []", "{l=[#1,#2] e=[]}"},
      {"svc \"web\" \"x\" { port = 80, name = \"n\" }\no = { a = 1 }\nb {}", R"({svc web x={port=#80 name="n"} o={a=#1} b={}})"},
      {"\"a b\" = 1, a = 2 a = 3", "{a b=#1 a=#2 a=#3}"},
      {"a-b.c_d = 1\nnaïve = 2", "{a-b.c_d=#1 naïve=#2}"},
      {"outer { inner { deep = [[1], [2,],] } }", "{outer={inner={deep=[[#1],[#2]]}}}"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << "\n" << r.message();
    EXPECT_EQ(dump(*r), c.want) << c.input;
  }
}

TEST(Hcl, ReportsSyntaxErrorsWithLineAndColumn) {
  const std::string tooDeep = "a = " + std::string(300, '[');
  const Case cases[] = {
      {"verbose = yes", "line 1, column 11: expected a value (a quoted string, a number, true or false, a heredoc, a list or an object), found an identifier"},
      {"a = ", "line 1, column 5: expected a value (a quoted string, a number, true or false, a heredoc, a list or an object), found the end of the file"},
      {"a = \"x", "line 1, column 5: the quoted string is not terminated"},
      {"a = \"x\ny\"", "line 1, column 5: the quoted string is not terminated"},
      {"a = \"x\\", "line 1, column 5: the quoted string is not terminated"},
      {"a = \"\\q\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = \"\\'\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = \"\\uD800\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = \"\\U00110000\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = \"\\400\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = \"\\x4\"", "line 1, column 6: invalid escape sequence in a quoted string"},
      {"a = <<EOF\nx\n", "line 1, column 5: the heredoc is not terminated"},
      {"a = <<EOF", "line 1, column 5: the heredoc is not terminated"},
      {"a = <<\nx\n", "line 1, column 5: the heredoc anchor is empty"},
      {"a = <<-\nx\n", "line 1, column 5: the heredoc anchor is empty"},
      {"a = <<EOF x\nEOF\n", "line 1, column 5: invalid characters after the heredoc anchor"},
      {"a = <EOF", "line 1, column 5: a heredoc starts with \"<<\""},
      {"x = 1\n/* open", "line 2, column 1: the comment is not terminated"},
      {"a = 1 / 2", "line 1, column 7: a comment starts with \"//\" or \"/*\""},
      {"a = 0x", "line 1, column 5: invalid hexadecimal number"},
      {"a = 09", "line 1, column 5: invalid octal number"},
      {"a = 1e", "line 1, column 5: invalid exponent in a number"},
      {"a = -", "line 1, column 5: illegal character"},
      {"k = \"é\" @", "line 1, column 9: illegal character"},
      {"a = 1\n  b = @", "line 2, column 7: illegal character"},
      {"a = [1 2]", "line 1, column 8: expected ',' or ']' in the list, found a number"},
      {"a = [,]", "line 1, column 6: expected a list element or ']', found ','"},
      {"a = [1,,2]", "line 1, column 8: expected a list element or ']', found ','"},
      {"a = [b]", "line 1, column 6: expected a list element or ']', found an identifier"},
      {"a = [1", "line 1, column 7: expected ',' or ']' in the list, found the end of the file"},
      {"a = {\n  b = 1", "line 2, column 8: expected '}' to close the object opened at line 1, column 5, found the end of the file"},
      {"a b = 1", "line 1, column 5: a key with labels must be followed by '{', found '='"},
      {"a", "line 1, column 2: expected '=' or '{' after the key, found the end of the file"},
      {"a [", "line 1, column 3: expected '=' or '{' after the key, found '['"},
      {"= 1", "line 1, column 1: expected a key (an identifier or a quoted string), found '='"},
      {"}", "line 1, column 1: expected a key (an identifier or a quoted string), found '}'"},
      {"{ a = 1 }x", "line 1, column 1: expected a key (an identifier or a quoted string), found '{'"},
      {"true = 1", "line 1, column 1: expected a key (an identifier or a quoted string), found a boolean"},
      {tooDeep.c_str(), "line 1, column 205: lists and objects are nested too deeply"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.input);
    ASSERT_FALSE(r.ok()) << c.input << "\n" << dump(*r);
    EXPECT_EQ(r.message(), c.want) << c.input;
  }
}

TEST(Hcl, JsonFormKeepsEveryKeyInOrder) {
  auto r = ParseDocument(" \n\t{\"a\": \"x\", \"b\": 1, \"c\": 1.5e3, \"d\": [true, null], \"e\": {\"f\": \"g\"}, \"a\": \"y\"}\n");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(dump(*r), R"({a="x" b=#1 c=~1.5e3 d=[true,null] e={f="g"} a="y"})");
  EXPECT_EQ(r->items[0].value.pos.line, 0);  // JSON values carry no position
}

TEST(Hcl, JsonErrorsGivePositionButNeverQuoteTheFile) {
  const Case cases[] = {
      {"{\"password\": \"hunter2", "line 1, column 22: syntax error while parsing value - invalid string: missing closing quote"},
      {"{\n\"a\": hunter2}", "line 2, column 6: syntax error while parsing value - invalid literal"},
      {"{\"a\": 1} \"hunter2\"", "line 1, column 18: syntax error while parsing value - unexpected string literal; expected end of input"},
  };
  for (const auto& c : cases) {
    auto r = ParseDocument(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.message(), c.want) << c.input;
  }
  EXPECT_EQ(ParseJson("[1]").message(), "line 1, column 1: the JSON document must be an object");
  auto deep = ParseDocument("{\"a\": " + std::string(300, '[') + std::string(300, ']') + "}");
  EXPECT_EQ(deep.message(), "line 1, column 206: lists and objects are nested too deeply");
}

TEST(Hcl, OnlyALeadingBraceSelectsJson) {
  // HCL has no top-level braces, so this is an HCL syntax error rather than a JSON one.
  EXPECT_EQ(ParseDocument("# {\n{}").message(), "line 2, column 1: expected a key (an identifier or a quoted string), found '{'");
  EXPECT_TRUE(ParseDocument("\n {}").ok());
}

}  // namespace
}  // namespace vantry::hcl
