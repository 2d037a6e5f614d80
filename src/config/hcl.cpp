/*
 * Parses configuration text, in HCL or JSON, into one tree of Node and Item values. ParseDocument
 * drops a byte-order mark and picks the syntax by the first non-blank character. For HCL, Parser
 * pulls tokens from Scanner with a single token of lookahead and descends recursively; for JSON,
 * JsonBuilder receives the library's events and keeps a stack of open containers. Both limit
 * nesting to kMaxDepth and stop at the first error, which comes back as a message with line and
 * column.
 */
#include "config/hcl.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace vantry::hcl {

namespace {

// Number covers integers, octal and hexadecimal included; a fraction or an exponent makes a Float.
// Error is a token too, so the scanner's failures reach the parser in the normal flow.
enum class Tok { Eof, Ident, Bool, Number, Float, String, Heredoc, LBrace, RBrace, LBrack, RBrack, Comma, Assign, Error };

struct Token {
  Tok type = Tok::Eof;
  Position pos;
  // Ident: the name. String, Heredoc: the decoded value. Number, Float: as written. Bool: the
  // word. Error: what went wrong.
  std::string text;
};

const char* tokenName(Tok kind) {
  switch (kind) {
    case Tok::Eof: return "the end of the file";
    case Tok::Ident: return "an identifier";
    case Tok::Bool: return "a boolean";
    case Tok::Number:
    case Tok::Float: return "a number";
    case Tok::String: return "a quoted string";
    case Tok::Heredoc: return "a heredoc";
    case Tok::LBrace: return "'{'";
    case Tok::RBrace: return "'}'";
    case Tok::LBrack: return "'['";
    case Tok::RBrack: return "']'";
    case Tok::Comma: return "','";
    case Tok::Assign: return "'='";
    case Tok::Error: return "an error";
  }
  return "a token";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of multi-byte UTF-8 sequences count as letters, so identifiers in any script scan whole.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
// Narrower than isLetter: a heredoc anchor is limited to ASCII letters, digits and the underscore.
bool isAnchorChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || isDigit(c); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The caller must have checked isHex; for another character the last line gives a meaningless
// number.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Picks the shortest UTF-8 form: U+00E9 becomes the two bytes C3 A9 and U+20AC the three bytes E2
// 82 AC. Surrogates and values above U+10FFFF have to be excluded by the caller, as quoted does.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::string at(Position p, const std::string& message) { return Format("line %d, column %d: %s", p.line, p.column, message.c_str()); }

// The position of byte offset in text; columns count characters, not bytes.
Position positionOf(std::string_view text, size_t offset) {
  Position position{1, 1};
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return position;
}

// Splits the text into tokens on demand. It keeps a view, not a copy, so the text must outlive it,
// and offset_, line_ and column_ change only together, through advance. After an Error token it
// does not resynchronise; the parser stops there.
class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src) {}

  Token Next() {
    if (Token err; !skipBlanksAndComments(err)) return err;
    Token token;
    token.pos = pos();
    if (atEnd()) return token;
    char ch = src_[offset_];
    if (isLetter(ch)) return ident(token);
    // A minus sign or a dot starts a number only when a digit follows, so -5 and .5 are numbers,
    // while the minus of -.5 is an illegal character.
    if (isDigit(ch) || (ch == '-' && isDigit(peek(1))) || (ch == '.' && isDigit(peek(1)))) return number(token);
    switch (ch) {
      case '"': return quoted(token);
      case '<': return heredoc(token);
      case '{': return punct(token, Tok::LBrace);
      case '}': return punct(token, Tok::RBrace);
      case '[': return punct(token, Tok::LBrack);
      case ']': return punct(token, Tok::RBrack);
      case ',': return punct(token, Tok::Comma);
      case '=': return punct(token, Tok::Assign);
      default: return error(token.pos, "illegal character");
    }
  }

 private:
  bool atEnd() const { return offset_ >= src_.size(); }
  // Gives NUL past the end, which matches none of the characters tested for, so lookahead needs no
  // bounds check.
  char peek(size_t ahead = 0) const { return offset_ + ahead < src_.size() ? src_[offset_ + ahead] : '\0'; }
  Position pos() const { return {line_, column_}; }

  // The caller must not be at the end, as there is no check here. UTF-8 continuation bytes leave
  // the column alone, so a two-byte letter counts as one column.
  void advance() {
    char ch = src_[offset_++];
    if (ch == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) {
      ++column_;
    }
  }
  void advanceTo(size_t j) {
    while (offset_ < j) advance();
  }

  static Token error(Position position, std::string message) {
    Token token;
    token.type = Tok::Error;
    token.pos = position;
    token.text = std::move(message);
    return token;
  }

  Token punct(Token& t, Tok type) {
    advance();
    t.type = type;
    return t;
  }

  // Returns false with err filled when a comment is malformed.
  bool skipBlanksAndComments(Token& err) {
    while (!atEnd()) {
      char ch = src_[offset_];
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
        advance();
      } else if (ch == '#' || (ch == '/' && peek(1) == '/')) {
        while (!atEnd() && src_[offset_] != '\n') advance();
      } else if (ch == '/' && peek(1) == '*') {
        Position start = pos();
        // The search starts behind the opening pair, so its asterisk cannot serve the closing pair
        // as well. Block comments do not nest: the first closing pair ends them.
        size_t end = src_.find("*/", offset_ + 2);
        if (end == std::string_view::npos) {
          err = error(start, "the comment is not terminated");
          return false;
        }
        advanceTo(end + 2);
      } else if (ch == '/') {
        err = error(pos(), "a comment starts with \"//\" or \"/*\"");
        return false;
      } else {
        return true;
      }
    }
    return true;
  }

  Token ident(Token& token) {
    size_t start = offset_;
    while (!atEnd() && (isLetter(src_[offset_]) || isDigit(src_[offset_]) || src_[offset_] == '-' || src_[offset_] == '.')) advance();
    token.text = std::string(src_.substr(start, offset_ - start));
    // Only the whole lower-case word is a boolean: True and true-ish are identifiers. As a Bool
    // cannot be a key, a key spelled true has to be quoted.
    token.type = (token.text == "true" || token.text == "false") ? Tok::Bool : Tok::Ident;
    return token;
  }

  Token number(Token& token) {
    size_t start = offset_;
    if (peek() == '-') advance();
    token.type = Tok::Number;
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
      advance();
      advance();
      size_t digits = offset_;
      while (!atEnd() && isHex(src_[offset_])) advance();
      if (offset_ == digits) return error(token.pos, "invalid hexadecimal number");
    } else {
      bool leadingZero = peek() == '0';
      bool notOctal = false;
      while (!atEnd() && isDigit(src_[offset_])) {
        if (src_[offset_] == '8' || src_[offset_] == '9') notOctal = true;
        advance();
      }
      if (peek() == '.') {
        token.type = Tok::Float;
        advance();
        while (!atEnd() && isDigit(src_[offset_])) advance();
      }
      if (peek() == 'e' || peek() == 'E') {
        token.type = Tok::Float;
        advance();
        if (peek() == '+' || peek() == '-') advance();
        if (!isDigit(peek())) return error(token.pos, "invalid exponent in a number");
        while (!atEnd() && isDigit(src_[offset_])) advance();
      }
      // A leading zero makes an integer octal, so 8 and 9 are out; 09.5 is a valid float.
      if (token.type == Tok::Number && leadingZero && notOctal) return error(token.pos, "invalid octal number");
    }
    // The text keeps the source spelling, sign and base prefix included; nothing is converted, so
    // no number can overflow here.
    token.text = std::string(src_.substr(start, offset_ - start));
    return token;
  }

  // Reads n hexadecimal digits after an escape letter.
  bool hexDigits(size_t count, uint32_t& value) {
    value = 0;
    for (size_t k = 0; k < count; ++k) {
      if (!isHex(peek())) return false;
      value = value * 16 + uint32_t(hexValue(peek()));
      advance();
    }
    return true;
  }

  Token quoted(Token& token) {
    advance();
    std::string out;
    while (true) {
      // The value must end on its own line; a line feed inside it is written as an escape. The
      // error points at the opening quote, as the missing end has no place of its own.
      if (atEnd() || src_[offset_] == '\n') return error(token.pos, "the quoted string is not terminated");
      char ch = src_[offset_];
      if (ch == '"') {
        advance();
        break;
      }
      if (ch != '\\') {
        out.push_back(ch);
        advance();
        continue;
      }
      Position escape = pos();
      advance();
      if (atEnd()) return error(token.pos, "the quoted string is not terminated");
      char escaped = src_[offset_];
      // The two strings match character by character: the index found in simple picks the value in
      // mapped, so n at index 3 gives a line feed. strchr also finds the terminating NUL, which is
      // why a NUL in the input is excluded.
      const char* simple = "abfnrtv\\\"";
      const char* mapped = "\a\b\f\n\r\t\v\\\"";
      if (const char* cursor = std::strchr(simple, escaped); cursor && escaped != '\0') {
        out.push_back(mapped[cursor - simple]);
        advance();
        continue;
      }
      uint32_t value = 0;
      bool ok = false;
      // Exactly three octal digits are needed, and their value has to fit in a byte: \101 gives
      // 65, the letter A, while \400 is 256 and is refused.
      if (escaped >= '0' && escaped <= '7') {
        ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
          char d = peek();
          ok = d >= '0' && d <= '7';
          if (ok) {
            value = value * 8 + uint32_t(d - '0');
            advance();
          }
        }
        ok = ok && value <= 0xFF;
        if (ok) out.push_back(char(value));
      } else if (escaped == 'x') {
        advance();
        ok = hexDigits(2, value);
        if (ok) out.push_back(char(value));
      } else if (escaped == 'u' || escaped == 'U') {
        advance();
        // Code points beyond U+10FFFF and the surrogates D800 to DFFF have no UTF-8 form, so a
        // character written as a pair of surrogate escapes is refused too.
        ok = hexDigits(escaped == 'u' ? 4 : 8, value) && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (ok) appendUtf8(out, value);
      }
      if (!ok) return error(escape, "invalid escape sequence in a quoted string");
    }
    token.type = Tok::String;
    token.text = std::move(out);
    return token;
  }

  // <<ANCHOR or <<-ANCHOR, a line feed, the lines of the value, then a line holding only the
  // anchor (blanks before it allowed). The indented form removes the closing line's leading
  // blanks from every line when all of them start with those blanks.
  Token heredoc(Token& token) {
    advance();
    if (peek() != '<') return error(token.pos, "a heredoc starts with \"<<\"");
    advance();
    bool indented = false;
    if (peek() == '-') {
      indented = true;
      advance();
    }
    size_t anchorStart = offset_;
    while (!atEnd() && isAnchorChar(src_[offset_])) advance();
    std::string_view anchor = src_.substr(anchorStart, offset_ - anchorStart);
    if (atEnd()) return error(token.pos, "the heredoc is not terminated");
    // Lets the opening line end in a carriage return and a line feed; a carriage return alone is
    // refused by the next test.
    if (peek() == '\r' && peek(1) == '\n') advance();
    if (peek() != '\n') return error(token.pos, "invalid characters after the heredoc anchor");
    if (anchor.empty()) return error(token.pos, "the heredoc anchor is empty");
    advance();

    size_t contentStart = offset_;
    std::string_view prefix;
    while (true) {
      size_t lineStart = offset_;
      size_t lineEnd = src_.find('\n', lineStart);
      // The last line may lack a line feed; it can still be the closing one, since the anchor is
      // compared before the end of input is tested.
      if (lineEnd == std::string_view::npos) lineEnd = src_.size();
      std::string_view line = src_.substr(lineStart, lineEnd - lineStart);
      size_t begin = 0;
      while (begin < line.size() && isBlank(line[begin])) ++begin;
      std::string_view rest = line.substr(begin);
      while (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      if (rest == anchor) {
        prefix = line.substr(0, begin);
        // Ends just before the closing line, so the value keeps the line feed of its last line,
        // and is empty when the anchor comes at once.
        std::string_view content = src_.substr(contentStart, lineStart - contentStart);
        token.type = Tok::Heredoc;
        token.text = withoutCarriageReturns(indented ? unindent(content, prefix) : std::string(content));
        advanceTo(lineEnd);
        return token;
      }
      if (lineEnd == src_.size()) return error(token.pos, "the heredoc is not terminated");
      advanceTo(lineEnd + 1);
    }
  }

  // A file written on Windows ends its lines with a carriage return and a line feed; a value
  // holds the same lines as that of a file with line feeds alone. A carriage return inside a line
  // stays.
  static std::string withoutCarriageReturns(std::string text) {
    // Compacts in place: out never passes i, so nothing unread is overwritten. "a\r\nb" becomes
    // "a\nb".
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      text[out++] = text[i];
    }
    text.resize(out);
    return text;
  }

  static std::string unindent(std::string_view content, std::string_view prefix) {
    if (prefix.empty() || content.empty()) return std::string(content);
    // content ends with a line feed: every line is terminated.
    for (size_t p = 0; p < content.size(); p = content.find('\n', p) + 1) {
      // One line without the prefix, an empty one included, leaves the whole value as written.
      if (!StartsWith(content.substr(p), prefix)) return std::string(content);
    }
    std::string out;
    for (size_t p = 0; p < content.size();) {
      size_t e = content.find('\n', p);
      // The prefix holds no line feed, so the line is at least as long and the length cannot wrap.
      // With a prefix of two blanks, "  a\n    b\n" becomes "a\n  b\n".
      out.append(content.substr(p + prefix.size(), e + 1 - p - prefix.size()));
      p = e + 1;
    }
    return out;
  }

  std::string_view src_;
  size_t offset_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Recursive descent over the tokens: objectList calls objectItem, which calls value or object, and
// lists and objects lead back in. Each method fills a node the caller owns, and the first failing
// Status is handed straight up. One Parser serves one document, since depth_ is not restored after
// a failure.
class Parser {
 public:
  explicit Parser(std::string_view text) : scanner_(text) {}

  Result<Node> Document() {
    Node root;
    root.kind = Kind::Object;
    root.pos = {1, 1};
    // The document is an object without braces: false makes the end of input its only proper end,
    // and a stray '}' an error.
    if (Status st = objectList(root.items, false); !st.ok()) return st;
    return root;
  }

 private:
  const Token& peek() {
    if (!havePeek_) {
      peeked_ = scanner_.Next();
      havePeek_ = true;
    }
    return peeked_;
  }
  Token next() {
    peek();
    havePeek_ = false;
    return std::move(peeked_);
  }
  static Status fail(const Token& t, const std::string& message) {
    // An Error token carries the scanner's own reason, which is more exact than what the parser
    // expected, so it wins.
    return Status::Error(at(t.pos, t.type == Tok::Error ? t.text : message));
  }

  Status objectList(std::vector<Item>& items, bool inBraces) {
    while (true) {
      const Token& token = peek();
      if (token.type == Tok::Error) return fail(token, "");
      // Eof ends the list inside braces too; object then finds no '}' and reports where the
      // unclosed one was opened.
      if (token.type == Tok::Eof || (inBraces && token.type == Tok::RBrace)) return Status::Ok();
      items.emplace_back();
      if (Status st = objectItem(items.back()); !st.ok()) return st;
      // Items may be separated by commas, as in a list of objects.
      if (peek().type == Tok::Comma) next();
    }
  }

  Status objectItem(Item& item) {
    item.pos = peek().pos;
    while (true) {
      Token token = next();
      switch (token.type) {
        case Tok::Ident:
        // Keys pile up until '=' or '{' decides: a "b" { gives the keys a and b, while '=' allows
        // just one key.
        case Tok::String: item.keys.push_back(std::move(token.text)); continue;
        case Tok::Assign:
          if (item.keys.empty()) return fail(token, "expected a key (an identifier or a quoted string), found '='");
          if (item.keys.size() > 1) return fail(token, "a key with labels must be followed by '{', found '='");
          return value(item.value, next());
        case Tok::LBrace:
          if (item.keys.empty()) return fail(token, "expected a key (an identifier or a quoted string), found '{'");
          item.value.pos = token.pos;
          return object(item.value);
        default:
          if (item.keys.empty())
            return fail(token, std::string("expected a key (an identifier or a quoted string), found ") +
                                   tokenName(token.type));
          return fail(token, std::string("expected '=' or '{' after the key, found ") + tokenName(token.type));
      }
    }
  }

  Status value(Node& out, Token token) {
    out.pos = token.pos;
    switch (token.type) {
      case Tok::String: out.kind = Kind::String; break;
      case Tok::Heredoc: out.kind = Kind::Heredoc; break;
      case Tok::Number: out.kind = Kind::Number; break;
      case Tok::Float: out.kind = Kind::Float; break;
      case Tok::Bool: out.kind = Kind::Bool; break;
      case Tok::LBrace: return object(out);
      case Tok::LBrack: return list(out);
      default:
        return fail(
            token,
            std::string(
                "expected a value (a quoted string, a number, true or false, a heredoc, a list or an object), found ") +
                tokenName(token.type));
    }
    out.text = std::move(token.text);
    return Status::Ok();
  }

  // Has to name the same tokens as the cases in value; the separate test lets list give a message
  // of its own.
  bool isValueStart(Tok t) {
    return t == Tok::String || t == Tok::Heredoc || t == Tok::Number || t == Tok::Float || t == Tok::Bool ||
           t == Tok::LBrace || t == Tok::LBrack;
  }

  // After "{".
  Status object(Node& out) {
    Token open;
    open.pos = out.pos;
    // Each level is a further recursion, so the limit bounds the call stack a deeply nested
    // document can use.
    if (depth_ >= kMaxDepth) return fail(open, "lists and objects are nested too deeply");
    ++depth_;
    out.kind = Kind::Object;
    if (Status st = objectList(out.items, true); !st.ok()) return st;
    Token token = next();
    if (token.type != Tok::RBrace)
      return fail(token, Format("expected '}' to close the object opened at line %d, column %d, found %s", out.pos.line,
                                out.pos.column, tokenName(token.type)));
    --depth_;
    return Status::Ok();
  }

  // After "[": elements separated by commas, a trailing comma allowed.
  Status list(Node& out) {
    Token open;
    open.pos = out.pos;
    if (depth_ >= kMaxDepth) return fail(open, "lists and objects are nested too deeply");
    ++depth_;
    out.kind = Kind::List;
    // Elements and commas must alternate: [1, 2,] passes, [1 2] and [,] do not.
    bool needComma = false;
    while (true) {
      Token token = next();
      if (token.type == Tok::RBrack) break;
      if (needComma) {
        if (token.type != Tok::Comma)
          return fail(token, std::string("expected ',' or ']' in the list, found ") + tokenName(token.type));
        needComma = false;
        continue;
      }
      if (!isValueStart(token.type))
        return fail(token, std::string("expected a list element or ']', found ") + tokenName(token.type));
      out.elements.emplace_back();
      if (Status st = value(out.elements.back(), std::move(token)); !st.ok()) return st;
      needComma = true;
    }
    --depth_;
    return Status::Ok();
  }

  Scanner scanner_;
  Token peeked_;
  bool havePeek_ = false;
  int depth_ = 0;
};

// Builds the same tree from JSON through the streaming interface, which keeps every repeated key
// in document order (a JSON object value would keep only one).
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  // Tells the nesting limit apart from a syntax error, as both make sax_parse return false.
  bool tooDeep = false;
  bool hasError = false;
  size_t errorByte = 0;
  std::string errorText;

  bool null() override { return add(Kind::Null) != nullptr; }
  bool boolean(bool v) override { return set(Kind::Bool, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return set(Kind::Number, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return set(Kind::Number, std::to_string(v)); }
  // Takes the number's own text instead of the converted double, so 1.50 stays 1.50.
  bool number_float(number_float_t, const string_t& raw) override { return set(Kind::Float, raw); }
  bool string(string_t& v) override { return set(Kind::String, v); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool key(string_t& k) override {
    // Held until add meets the value that follows; add copies it into the item, so nested keys may
    // overwrite it.
    key_ = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Kind::List); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    hasError = true;
    errorByte = position;
    errorText = ex.what();
    return false;
  }

 private:
  // Places a new node where the innermost open container wants it: as the root, as a list element,
  // or as the value of an item under key_.
  Node* add(Kind kind) {
    Node* node = nullptr;
    if (stack_.empty()) {
      node = &root;
    } else if (stack_.back()->kind == Kind::List) {
      node = &stack_.back()->elements.emplace_back();
    } else {
      Item& item = stack_.back()->items.emplace_back();
      item.keys.push_back(key_);
      node = &item.value;
    }
    node->kind = kind;
    return node;
  }
  bool set(Kind kind, std::string text) {
    add(kind)->text = std::move(text);
    return true;
  }
  bool open(Kind kind) {
    // The root object counts as a level here, while the HCL document, which has no braces, does
    // not.
    if (stack_.size() >= size_t(kMaxDepth)) {
      tooDeep = true;
      return false;
    }
    stack_.push_back(add(kind));
    return true;
  }

  // Pointers into the vectors of the nodes above. Only the innermost container grows, so the
  // vectors holding the open nodes do not reallocate; root is a member, so the builder must not
  // move during a parse.
  std::vector<Node*> stack_;
  std::string key_;
};

// The library's description without its "last read: '...'" excerpt, which would quote the file.
std::string jsonReason(const std::string& what) {
  size_t position = what.find("column ");
  position = position == std::string::npos ? position : what.find(": ", position);
  if (position == std::string::npos) return "invalid JSON";
  std::string reason = what.substr(position + 2);
  size_t cut = reason.find("; last read");
  if (cut != std::string::npos) reason.resize(cut);
  return reason;
}

// Where nesting first goes beyond the limit, skipping over strings.
size_t tooDeepOffset(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The same limit as in JsonBuilder::open, so the offset is that of the bracket it refused.
      if (++depth > kMaxDepth) return i;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return text.size();
}

size_t firstNonBlank(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::String: return "a quoted string";
    case Kind::Heredoc: return "a heredoc";
    case Kind::Number: return "a whole number";
    case Kind::Float: return "a number with a fraction or an exponent";
    case Kind::Bool: return "a boolean";
    case Kind::Null: return "null";
    case Kind::List: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

Result<Node> Parse(std::string_view text) { return Parser(text).Document(); }

Result<Node> ParseJson(std::string_view text) {
  JsonBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    return Status::Error(at(positionOf(text, 0), "the JSON document cannot be read"));
  }
  if (!ok) {
    if (builder.tooDeep) return Status::Error(at(positionOf(text, tooDeepOffset(text)), "lists and objects are nested too deeply"));
    // The library counts bytes from 1, positionOf from 0; an errorByte of 0 falls back to the
    // start of the text.
    size_t offset = builder.errorByte > 0 ? builder.errorByte - 1 : 0;
    return Status::Error(at(positionOf(text, offset), builder.hasError ? jsonReason(builder.errorText) : "invalid JSON"));
  }
  // A bare list or string is valid JSON but has no keys, so only an object is taken as a document.
  if (builder.root.kind != Kind::Object)
    return Status::Error(at(positionOf(text, firstNonBlank(text)), "the JSON document must be an object"));
  builder.root.pos = {};
  return std::move(builder.root);
}

Result<Node> ParseDocument(std::string_view text) {
  // Windows editors begin UTF-8 files with a byte-order mark; it is no part of the first key.
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t index = firstNonBlank(text);
  // An HCL document cannot start with '{', as a key has to come first, so the brace settles it.
  // Empty or blank text goes to Parse and gives an object without items.
  if (index < text.size() && text[index] == '{') return ParseJson(text);
  return Parse(text);
}

}  // namespace vantry::hcl
