#include "netmod/url_parser.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "base/ascii.h"

namespace netmod {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// A part of the URL, or empty when it has none.
std::string get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  // Copied because libcurl allocated the value, which must be released with curl_free.
  std::string out(value);
  curl_free(value);
  return out;
}

// Any scheme is accepted; what a back end serves is its own business.
constexpr unsigned PARSE_FLAGS = CURLU_NON_SUPPORT_SCHEME;

std::expected<UrlHandle, std::string> parse_into_handle(std::string_view base, std::string_view reference) {
  for (std::string_view s : {base, reference})
    if (s.find('\0') != std::string_view::npos) return std::unexpected("URL contains a NUL byte");
  UrlHandle h(curl_url());
  if (!h) return std::unexpected("out of memory");
  auto set = [&](std::string_view s) -> std::expected<void, std::string> {
    std::string owned(s);
    if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), PARSE_FLAGS); rc != CURLUE_OK)
      return std::unexpected(curl_url_strerror(rc));
    return {};
  };
  if (auto r = set(base); !r) return std::unexpected(std::move(r.error()));
  if (!reference.empty())
    if (auto r = set(reference); !r) return std::unexpected(std::move(r.error()));
  return h;
}

std::expected<ParsedUrl, std::string> from_handle(CURLU* h) {
  ParsedUrl url;
  url.host = base::ascii_lower(get_part(h, CURLUPART_HOST));
  if (!url.host.empty()) curl_url_set(h, CURLUPART_HOST, url.host.c_str(), 0);
  url.text = get_part(h, CURLUPART_URL);
  url.scheme = base::ascii_lower(get_part(h, CURLUPART_SCHEME));
  url.user = get_part(h, CURLUPART_USER);
  url.password = get_part(h, CURLUPART_PASSWORD);
  std::string port = get_part(h, CURLUPART_PORT);
  if (!port.empty()) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size()) return std::unexpected("invalid port number");
    url.port = value;
  }
  url.path_and_query = get_part(h, CURLUPART_PATH);
  if (url.path_and_query.empty()) url.path_and_query = "/";
  std::string query = get_part(h, CURLUPART_QUERY);
  if (!query.empty()) url.path_and_query.append(1, '?').append(query);
  url.decoded_path = get_part(h, CURLUPART_PATH, CURLU_URLDECODE);
  return url;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view base, std::string_view reference,
                                                bool drop_credentials, std::optional<std::uint16_t> port) {
  auto h = parse_into_handle(base, reference);
  if (!h) return std::unexpected(std::move(h.error()));
  // Done after resolving, so credentials from either input are dropped; a null value removes the
  // part.
  if (drop_credentials) {
    curl_url_set(h->get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(h->get(), CURLUPART_PASSWORD, nullptr, 0);
  }
  if (port) curl_url_set(h->get(), CURLUPART_PORT, std::to_string(*port).c_str(), 0);
  return from_handle(h->get());
}

}  // namespace netmod
