#include "download/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "download/ascii.h"

namespace download {
namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// A part of the URL, or empty when it has none.
std::string get_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// Any scheme is accepted; what a back end serves is its own business.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

std::expected<UrlHandle, UrlParseError> parse_into_handle(std::string_view base, std::string_view reference) {
  for (std::string_view s : {base, reference})
    if (s.find('\0') != std::string_view::npos) return std::unexpected(UrlParseError("URL contains a NUL byte"));
  UrlHandle h(curl_url());
  if (!h) return std::unexpected(UrlParseError("out of memory"));
  auto set = [&](std::string_view s) -> std::expected<void, UrlParseError> {
    std::string owned(s);
    if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, owned.c_str(), kParseFlags); rc != CURLUE_OK)
      return std::unexpected(UrlParseError(curl_url_strerror(rc)));
    return {};
  };
  if (auto r = set(base); !r) return std::unexpected(std::move(r.error()));
  if (!reference.empty())
    if (auto r = set(reference); !r) return std::unexpected(std::move(r.error()));
  return h;
}

}  // namespace

std::expected<Url, UrlParseError> Url::parse(std::string_view text) {
  auto h = parse_into_handle(text, {});
  if (!h) return std::unexpected(std::move(h.error()));
  return from_handle(h->get());
}

std::expected<Url, UrlParseError> Url::join(std::string_view reference) const {
  auto h = parse_into_handle(text_, reference);
  if (!h) return std::unexpected(std::move(h.error()));
  return from_handle(h->get());
}

std::expected<Url, UrlParseError> Url::from_handle(void* handle) {
  auto* h = static_cast<CURLU*>(handle);
  Url url;
  url.host_ = ascii_lower(get_part(h, CURLUPART_HOST));
  if (!url.host_.empty()) curl_url_set(h, CURLUPART_HOST, url.host_.c_str(), 0);
  url.text_ = get_part(h, CURLUPART_URL);
  url.scheme_ = ascii_lower(get_part(h, CURLUPART_SCHEME));
  url.user_ = get_part(h, CURLUPART_USER);
  url.password_ = get_part(h, CURLUPART_PASSWORD);
  std::string port = get_part(h, CURLUPART_PORT);
  if (!port.empty()) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size())
      return std::unexpected(UrlParseError("invalid port number"));
    url.port_ = value;
  }
  url.path_and_query_ = get_part(h, CURLUPART_PATH);
  if (url.path_and_query_.empty()) url.path_and_query_ = "/";
  std::string query = get_part(h, CURLUPART_QUERY);
  if (!query.empty()) url.path_and_query_.append(1, '?').append(query);
  url.decoded_path_ = get_part(h, CURLUPART_PATH, CURLU_URLDECODE);
  return url;
}

std::string Url::redacted() const {
  if (user_.empty() && password_.empty()) return text_;
  auto h = parse_into_handle(text_, {});
  if (!h) return text_;
  curl_url_set(h->get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(h->get(), CURLUPART_PASSWORD, nullptr, 0);
  return get_part(h->get(), CURLUPART_URL);
}

Url Url::with_port(std::uint16_t port) const {
  auto h = parse_into_handle(text_, {});
  if (!h) return *this;
  curl_url_set(h->get(), CURLUPART_PORT, std::to_string(port).c_str(), 0);
  auto url = from_handle(h->get());
  return url ? std::move(*url) : *this;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return std::nullopt;
}

std::optional<std::filesystem::path> Url::to_file_path() const {
  if (scheme_ != "file") return std::nullopt;
  if (!host_.empty() && host_ != "localhost") return std::nullopt;
  if (decoded_path_.empty() || decoded_path_.front() != '/') return std::nullopt;
  if (decoded_path_.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded_path_);
}

}  // namespace download
