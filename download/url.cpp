#include "download/url.h"

#include "download/download.h"
#include "download/seam.h"
#include "netmod/table.h"

namespace download {

using netmod::text;
using netmod::view;

std::expected<Url, UrlParseError> Url::request(const netmod::UrlRequest& request) {
  if (auto loaded = load_network_module(); !loaded) return std::unexpected(UrlParseError(loaded.error().message()));
  netmod::UrlParts parts{};
  netmod::Failure failure{};
  switch (netmod::net().parse_url(&request, &parts, &failure)) {
    case netmod::Outcome::Done: return from_parts(parts);
    case netmod::Outcome::Panicked: seam::panic_from(failure);
    default: return std::unexpected(UrlParseError(std::string(view(failure.links[0].message))));
  }
}

std::expected<Url, UrlParseError> Url::parse(std::string_view text) {
  // Port -1 lies outside the 16-bit range, so it cannot be confused with a port from with_port(),
  // not even 0.
  return request({.base = netmod::text(text), .reference = {}, .drop_credentials = false, .port = -1});
}

std::expected<Url, UrlParseError> Url::join(std::string_view reference) const {
  return request({.base = text(text_), .reference = text(reference), .drop_credentials = false, .port = -1});
}

std::string Url::redacted() const {
  if (user_.empty() && password_.empty()) return text_;
  auto url = request({.base = text(text_), .reference = {}, .drop_credentials = true, .port = -1});
  return url ? url->text_ : text_;
}

Url Url::with_port(std::uint16_t port) const {
  auto url = request({.base = text(text_), .reference = {}, .drop_credentials = false, .port = port});
  return url ? std::move(*url) : *this;
}

netmod::UrlParts Url::parts() const {
  // The views point into this Url's strings and dangle once it is changed or destroyed. A port of
  // 0 counts only when has_port is set.
  return {.text = text(text_),
          .scheme = text(scheme_),
          .host = text(host_),
          .user = text(user_),
          .password = text(password_),
          .path_and_query = text(path_and_query_),
          .decoded_path = text(decoded_path_),
          .has_port = port_.has_value(),
          .port = port_.value_or(0)};
}

Url Url::from_parts(const netmod::UrlParts& parts) {
  Url url;
  url.text_ = view(parts.text);
  url.scheme_ = view(parts.scheme);
  url.host_ = view(parts.host);
  if (parts.has_port) url.port_ = parts.port;
  url.user_ = view(parts.user);
  url.password_ = view(parts.password);
  url.path_and_query_ = view(parts.path_and_query);
  url.decoded_path_ = view(parts.decoded_path);
  return url;
}

// An explicit port wins: https with 8443 gives 8443, https without one gives 443, and a scheme
// such as ftp without one gives none.
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  if (scheme_ == "http") return 80;
  if (scheme_ == "https") return 443;
  return std::nullopt;
}

std::string redacted_url_text(std::string_view text) {
  std::size_t start = text.find("//");
  // A "//" inside a path is not the start of an authority.
  if (start == std::string_view::npos || text.substr(0, start).find_first_of("/?#") != std::string_view::npos)
    start = 0;
  else
    start += 2;
  const std::string_view authority = text.substr(start, text.find_first_of("/?#", start) - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

std::optional<std::filesystem::path> Url::to_file_path() const {
  if (scheme_ != "file") return std::nullopt;
  // Any other host would name a file on another machine, which a local path cannot express.
  if (!host_.empty() && host_ != "localhost") return std::nullopt;
  if (decoded_path_.empty() || decoded_path_.front() != '/') return std::nullopt;
  // System calls end a path at the first NUL, so "/a%00b", once decoded, would open "/a".
  if (decoded_path_.find('\0') != std::string::npos) return std::nullopt;
  return std::filesystem::path(decoded_path_);
}

}  // namespace download
