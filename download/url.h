#pragma once
// A parsed absolute URL (parsed by libcurl's URL API in the network module,
// host lower-cased).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error_object.h"

namespace netmod {
struct UrlParts;
struct UrlRequest;
}  // namespace netmod

namespace download {

// Why a text is not a URL.
using UrlParseError = base::TextError;

class Url {
 public:
  static std::expected<Url, UrlParseError> parse(std::string_view text);

  // The whole URL in its normalised form.
  const std::string& as_str() const { return text_; }
  // The URL with any user name and password removed, for messages.
  std::string redacted() const;
  const std::string& scheme() const { return scheme_; }
  // Empty when the URL has none.
  const std::string& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default (80 for http, 443 for https).
  std::optional<std::uint16_t> port_or_default() const;
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Path with query, as sent in a request line ("/a/b?c").
  const std::string& path_and_query() const { return path_and_query_; }
  // The same URL with its port replaced.
  Url with_port(std::uint16_t port) const;
  // Resolves a reference (such as a redirect's Location) against this URL.
  std::expected<Url, UrlParseError> join(std::string_view reference) const;
  // A file: URL as a local path: host empty or "localhost", the path
  // percent-decoded; none for any other URL.
  std::optional<std::filesystem::path> to_file_path() const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

  // The plain form that crosses the module seam, borrowing this URL's texts.
  netmod::UrlParts parts() const;
  static Url from_parts(const netmod::UrlParts& parts);

 private:
  static std::expected<Url, UrlParseError> request(const netmod::UrlRequest& request);

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string user_;
  std::string password_;
  std::string path_and_query_;
  std::string decoded_path_;
};

// A text meant as a URL, parsed or not, with any user name and password
// removed as Url::redacted removes them: everything from the start of the
// authority (after "//") to its last "@".
std::string redacted_url_text(std::string_view text);

}  // namespace download
