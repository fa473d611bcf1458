#include "netmod/proxy.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "platform/env.h"

namespace download {
namespace {

std::optional<std::string> first_of(const char* name, const char* fallback) {
  if (auto value = platform::get_env_utf8(name)) return value;
  return fallback != nullptr ? platform::get_env_utf8(fallback) : std::nullopt;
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
