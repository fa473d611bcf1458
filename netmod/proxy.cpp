#include "netmod/proxy.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/env.h"

namespace download {
namespace {

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_value(const char* name) {
  auto value = platform::get_env(name);
  if (value && !is_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> first_of(const char* name, const char* fallback) {
  if (auto value = env_value(name)) return value;
  return fallback != nullptr ? env_value(fallback) : std::nullopt;
}

bool bypasses_proxy(const Url& url) {
  auto no_proxy = first_of("no_proxy", "NO_PROXY");
  if (!no_proxy) return false;
  if (*no_proxy == "*") return true;
  const std::string& host = url.host();
  if (host.empty()) return false;
  std::string_view rest = *no_proxy;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(", ");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    std::string domain = base::ascii_lower(entry);
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<std::string> proxy_variable(const std::string& scheme) {
  std::optional<std::string> value;
  if (scheme == "https")
    value = first_of("https_proxy", "HTTPS_PROXY");
  else if (scheme == "http")
    value = first_of("http_proxy", nullptr);
  else if (scheme == "ftp")
    value = first_of("ftp_proxy", "FTP_PROXY");
  if (!value) value = first_of("all_proxy", "ALL_PROXY");
  return value;
}

}  // namespace

std::optional<Url> proxy_for_url(const Url& url) {
  if (bypasses_proxy(url)) return std::nullopt;
  auto value = proxy_variable(url.scheme());
  if (!value) return std::nullopt;
  if (value->find("://") == std::string::npos) value->insert(0, "http://");
  auto proxy = Url::parse(*value);
  if (!proxy) return std::nullopt;
  if (!proxy->port()) return proxy->with_port(8080);
  return std::move(*proxy);
}

}  // namespace download
