#include "web/url_origin.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "cli/strings.h"
#include "web/http.h"

namespace vantry {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

std::optional<std::string> originOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, EncodeUnsafeUrlBytes(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  auto host = part(u.get(), CURLUPART_HOST, 0);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return ToLower(*scheme) + "://" + ToLower(*host) + ":" + *port;
}

}  // namespace

bool SameOrigin(const std::string& a, const std::string& b) {
  auto oa = originOf(a);
  auto ob = originOf(b);
  return oa && ob && *oa == *ob;
}

}  // namespace vantry
