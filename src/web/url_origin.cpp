#include "web/url_origin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "base/strings.h"
#include "web/http.h"

namespace vantry {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

std::optional<std::string> originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (curl_url_set(parsed.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(parsed.get(), CURLUPART_SCHEME, 0);
  auto host = part(parsed.get(), CURLUPART_HOST, 0);
  auto port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return ToLower(*scheme) + "://" + ToLower(*host) + ":" + *port;
}

// An authority runs up to the first "/", "?" or "#"; inside a message also up to a character
// that ends a URL there.
bool endsAuthority(char c, bool inText) {
  if (c == '/' || c == '?' || c == '#') return true;
  return inText && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
                    c == '>');
}

size_t authorityEnd(std::string_view text, size_t begin, bool inText) {
  size_t end = begin;
  while (end < text.size() && !endsAuthority(text[end], inText)) ++end;
  return end;
}

// Appends the authority without its user information: all up to and including the last "@".
void appendWithoutUserInfo(std::string& out, std::string_view authority) {
  size_t at = authority.rfind('@');
  out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
}

}  // namespace

bool SameOrigin(const std::string& a, const std::string& b) {
  auto oa = originOf(a);
  auto ob = originOf(b);
  return oa && ob && *oa == *ob;
}

Result<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return Status::Error("out of memory");
  if (curl_url_set(parsed.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(base).c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(reference).c_str(), 0) != CURLUE_OK)
    return Status::Error("the redirect location " + Quote(WithoutUserInfo(reference)) + " is not a URL");
  auto url = part(parsed.get(), CURLUPART_URL, 0);
  if (!url) return Status::Error("the redirect location " + Quote(WithoutUserInfo(reference)) + " is not a URL");
  return *url;
}

UrlSpan UserInfoSpan(std::string_view url) {
  size_t scheme = url.find("://");
  size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t at = url.substr(begin, authorityEnd(url, begin, false) - begin).rfind('@');
  if (at == std::string_view::npos) return {begin, begin};
  return {begin, begin + at + 1};
}

std::string WithoutUserInfo(std::string_view url) {
  UrlSpan info = UserInfoSpan(url);
  return std::string(url.substr(0, info.begin)) + std::string(url.substr(info.end));
}

std::string WithoutUserInfoInText(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", done)) {
    size_t begin = mark + 3;
    size_t end = authorityEnd(text, begin, true);
    out.append(text.substr(done, begin - done));
    appendWithoutUserInfo(out, text.substr(begin, end - begin));
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

std::string ServerOf(std::string_view url) {
  std::string shown = WithoutUserInfo(url);
  size_t scheme = shown.find("://");
  return shown.substr(0, authorityEnd(shown, scheme == std::string::npos ? 0 : scheme + 3, false));
}

}  // namespace vantry
