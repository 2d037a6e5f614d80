// A reader for HCL (version 1) documents and their JSON form, producing a small syntax tree that
// the configuration decoder walks. Error texts begin with the line and column of the fault and
// never quote the document's own text, so a secret in the file cannot leak through them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry::hcl {

// 1-based; a line of 0 means unknown (values read from JSON carry no position).
struct Position {
  int line = 0;
  int column = 0;
};

enum class Kind { String, Heredoc, Number, Float, Bool, Null, List, Object };

struct Item;

struct Node {
  Kind kind = Kind::Object;
  Position pos;
  // String and Heredoc: the decoded value. Number and Float: the text as written. Bool: "true"
  // or "false".
  std::string text;
  std::vector<Node> elements;  // List
  std::vector<Item> items;     // Object, in document order, repeated keys included
};

// One entry of an object: `key = value`, `key { ... }` or `key "label" ... { ... }`; the labels
// follow the key in keys.
struct Item {
  std::vector<std::string> keys;
  Position pos;
  Node value;
};

// Lists and objects may nest this deep; deeper documents are refused rather than risk the stack.
inline constexpr int kMaxDepth = 200;

// Parses an HCL document into its root object.
Result<Node> Parse(std::string_view text);
// Parses a JSON document whose top level is an object.
Result<Node> ParseJson(std::string_view text);
// JSON when the first character that is not white space is "{", HCL otherwise; a leading UTF-8
// byte-order mark is skipped in both.
Result<Node> ParseDocument(std::string_view text);

// "a quoted string", "a list" and so on, for messages.
const char* KindName(Kind kind);

}  // namespace vantry::hcl
