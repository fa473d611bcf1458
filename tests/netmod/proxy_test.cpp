#include "netmod/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/download/fixture.h"
#include "tests/support/scoped_env.h"

namespace download {
namespace {

TEST(ProxyForUrl, ChoosesByVariablesSchemeAndNoProxy) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Env env;
    const char* url;
    std::optional<std::string> proxy;
  } cases[] = {
      {"nothing set", {}, "https://a.example/x", std::nullopt},
      {"https_proxy",
       {{"https_proxy", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}},
       "https://a.example/",
       "http://p:1/"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "http://q:2"}}, "https://a.example/", "http://q:2/"},
      {"http_proxy is not for https",
       {{"http_proxy", "http://p:1"}, {"all_proxy", "http://all:3"}},
       "https://a.example/",
       "http://all:3/"},
      {"http_proxy", {{"http_proxy", "http://p:1"}}, "http://a.example/", "http://p:1/"},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p:1"}}, "http://a.example/", std::nullopt},
      {"ALL_PROXY", {{"ALL_PROXY", "http://all:3"}}, "http://a.example/", "http://all:3/"},
      {"FTP_PROXY", {{"FTP_PROXY", "http://f:4"}}, "ftp://a.example/", "http://f:4/"},
      {"no scheme, no port", {{"https_proxy", "proxy.example"}}, "https://a.example/", "http://proxy.example:8080/"},
      {"host and port", {{"https_proxy", "proxy.example:3128"}}, "https://a.example/", "http://proxy.example:3128/"},
      {"does not parse", {{"https_proxy", "http://[bad"}}, "https://a.example/", std::nullopt},
      {"not UTF-8 counts as absent",
       {{"https_proxy", "http://p\xff:1"}, {"all_proxy", "http://all:3"}},
       "https://a.example/",
       "http://all:3/"},
      {"no_proxy *", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://a.example/", std::nullopt},
      {"no_proxy domain",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "other.test, .Example"}},
       "https://a.example/",
       std::nullopt},
      {"no_proxy domain itself",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
       "https://example/",
       std::nullopt},
      {"no_proxy letters without a dot",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
       "https://badexample/",
       "http://p:1/"},
      {"NO_PROXY when no_proxy is absent",
       {{"https_proxy", "http://p:1"}, {"NO_PROXY", "a.example"}},
       "https://a.example/",
       std::nullopt},
      {"no_proxy before NO_PROXY",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}},
       "https://a.example/",
       "http://p:1/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    auto proxy = proxy_for_url(testing::parsed(c.url));
    EXPECT_EQ(proxy ? std::optional(proxy->as_str()) : std::nullopt, c.proxy);
  }
}

}  // namespace
}  // namespace download
