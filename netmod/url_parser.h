#pragma once
// URLs parsed by libcurl's URL API: any scheme is accepted, and the host is
// lower-cased.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace netmod {

struct ParsedUrl {
  std::string text;  // the whole URL, normalised
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string user;
  std::string password;
  std::string path_and_query;  // as sent in a request line: "/" when the path is empty
  std::string decoded_path;
};

// base, resolved against reference unless that is empty, then without user
// name and password when drop_credentials, then with port when given. A
// failure is libcurl's text for it.
std::expected<ParsedUrl, std::string> parse_url(std::string_view base, std::string_view reference,
                                                bool drop_credentials, std::optional<std::uint16_t> port);

}  // namespace netmod
