#include "cloud/azure/sas_token.h"

#include "base/strings.h"
#include "base/time.h"

namespace vantry::azure {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value with its percent escapes (and "+" for a space) decoded; nothing when an escape
// is malformed.
std::optional<std::string> decodeQueryValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out.push_back(' ');
    } else if (value[i] != '%') {
      out.push_back(value[i]);
    } else {
      int hi = i + 1 < value.size() ? hexValue(value[i + 1]) : -1;
      int lo = i + 2 < value.size() ? hexValue(value[i + 2]) : -1;
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(char(hi * 16 + lo));
      i += 2;
    }
  }
  return out;
}

// The characters a query may hold as it is sent: unreserved, sub-delimiters, ":", "@", "/",
// "?" and percent escapes.
bool urlQueryChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?%").find(c) != std::string_view::npos;
}

// The forms the service takes for a SAS time: a date, or a date and a time to the minute or the
// second (with fractions), always in UTC.
std::optional<int64_t> parseSasTime(const std::string& text) {
  std::string full = text;
  if (full.size() == 10) full += "T00:00:00Z";
  else if (full.size() == 17 && full[10] == 'T' && full.back() == 'Z') full.insert(16, ":00");
  return ParseIso8601(full);
}

}  // namespace

Result<SasToken> SasToken::Parse(std::string_view text, std::string_view source) {
  const std::string where(source);
  std::string query = TrimSpace(text);
  if (!query.empty() && query.front() == '?') query.erase(0, 1);
  if (query.empty()) return Status::Error("the shared access signature in " + where + " is empty");
  // A pasted URL would send its path and host as parameters; what went wrong is said, not shown.
  if (query.find("://") != std::string::npos)
    return Status::Error("the shared access signature in " + where +
                         " must be the token alone (the query of a SAS URL), not a URL");
  for (char c : query)
    if (!urlQueryChar(c))
      return Status::Error("the shared access signature in " + where +
                           " holds characters that cannot stand in a URL (it must be given percent-encoded, as "
                           "Azure hands it out)");

  SasToken token;
  token.query_ = query;
  bool policy = false;
  for (const std::string& part : Split(query, "&")) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name = ToLower(part.substr(0, eq));
    std::string raw = eq == std::string::npos ? "" : part.substr(eq + 1);
    std::optional<std::string> value = decodeQueryValue(raw);
    if (!value)
      return Status::Error("the shared access signature in " + where + " has a malformed percent escape in " +
                           Quote(name));
    if (name == "sig") {
      token.signature_ = *value;
      token.rawSignature_ = raw;
    } else if (name == "se") {
      token.expiryText_ = *value;
    } else if (name == "sp") {
      token.permissions_ = *value;
    } else if (name == "si") {
      policy = !value->empty();
    }
  }
  if (token.signature_.empty())
    return Status::Error("the text in " + where + " is no shared access signature: it has no signature (sig)");
  if (token.expiryText_.empty()) {
    if (!policy) return Status::Error("the shared access signature in " + where + " has no expiry (se)");
  } else {
    token.expiry_ = parseSasTime(token.expiryText_);
    // The expiry is no secret: it is what the operator needs to see to replace the token.
    if (!token.expiry_)
      return Status::Error("the shared access signature in " + where + " has an expiry (se) that is not a time: " +
                           Quote(token.expiryText_));
  }
  return token;
}

Status SasToken::CheckNotExpired(int64_t now, std::string_view source) const {
  if (!expiry_ || now < *expiry_) return Status::Ok();
  return Status::Error("the shared access signature in " + std::string(source) + " expired at " + expiryText_ +
                           "; a new one is needed",
                       StatusKind::AccessRefused);
}

std::string SasToken::Redact(std::string text) const {
  if (query_.empty()) return text;
  for (const char* separator : {"?", "&"}) {
    const std::string whole = separator + query_;
    for (size_t at; (at = text.find(whole)) != std::string::npos;) text.erase(at, whole.size());
  }
  for (const std::string* secret : {&rawSignature_, &signature_}) {
    if (secret->empty()) continue;
    for (size_t at; (at = text.find(*secret)) != std::string::npos;) text.replace(at, secret->size(), "***");
  }
  return text;
}

std::string WithoutQuery(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace vantry::azure
