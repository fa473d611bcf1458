// What only the HTTP-client back end does: its request headers, proxies per
// hop, credentials, and its reading of file: URLs.
#include "netmod/http_client.h"

#include <gtest/gtest.h>

#include "download/messages.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_ca.h"

namespace download {
namespace {

using testing::chain_text;
using testing::EventLog;
using testing::parsed;

class HttpClient : public ::testing::Test {
 protected:
  DownloadResult<> fetch(const std::string& url) { return http_client_download(parsed(url), 0, log_.callback()); }

  test_support::ScopedEnv env_;
  test_support::HttpServer server_;
  EventLog log_;
};

TEST_F(HttpClient, AsksForAnyTypeAndGetsTheBodyAsSent) {
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8);
  server_.serve("/file.gz", {.headers = {{"Content-Encoding", "gzip"}}, .body = gzip_bytes});
  auto result = fetch(server_.url("/file.gz"));
  ASSERT_TRUE(result) << chain_text(result.error());
  EXPECT_EQ(log_.data, gzip_bytes);
  auto headers = server_.requests().at(0).headers;
  EXPECT_EQ(headers["user-agent"], shared_http_client().user_agent);
  EXPECT_TRUE(headers["user-agent"].starts_with("cpp-httplib/"));
  EXPECT_EQ(headers["accept"], "*/*");
  EXPECT_FALSE(headers.contains("accept-encoding"));
}

TEST_F(HttpClient, SendsCredentialsOfTheUrl) {
  server_.serve("/file", {.body = "x"});
  std::string url = server_.url("/file");
  url.insert(url.find("://") + 3, "user:p%40ss@");
  ASSERT_TRUE(fetch(url));
  EXPECT_EQ(server_.requests().at(0).headers["authorization"], "Basic dXNlcjpwQHNz");  // user:p@ss
}

TEST_F(HttpClient, ChoosesTheProxyForEveryHop) {
  testing::ScopedTransport trust({.ca_file = test_support::TestCa::shared().ca_file()});
  test_support::HttpServer tls({.tls = true});
  test_support::HttpServer direct;
  server_.serve("/plain", {.body = "through the proxy"});
  server_.redirect("/hop", direct.url("/file"));
  direct.serve("/file", {.body = "straight"});
  tls.serve("/secure", {.body = "tunnelled"});
  env_.set("http_proxy", server_.proxy_url());
  env_.set("https_proxy", tls.proxy_url());
  env_.set("no_proxy", "127.0.0.1");

  struct Case {
    std::string url;
    const char* body;
    test_support::HttpServer& seen_by;
    std::vector<std::string> targets;  // what reached seen_by
  } cases[] = {
      {"http://made-up.example/plain", "through the proxy", server_, {"http://made-up.example:80/plain"}},
      {"https://made-up.example/secure", "tunnelled", tls, {"made-up.example:443", "/secure"}},
      // The redirect leads to a host that no_proxy names: that hop goes direct.
      {"http://made-up.example/hop", "straight", direct, {"/file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    log_ = {};
    c.seen_by.clear_requests();
    auto result = fetch(c.url);
    ASSERT_TRUE(result) << chain_text(result.error());
    EXPECT_EQ(log_.data, c.body);
    std::vector<std::string> targets;
    for (const auto& r : c.seen_by.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, c.targets);
  }
}

TEST_F(HttpClient, ProxyItCannotSpeakFailsWithoutShowingCredentials) {
  env_.set("http_proxy", "socks5://user:secret@127.0.0.1:1");
  auto result = fetch("http://made-up.example/file");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), text::failed_network_request);
  EXPECT_EQ(chain_text(result.error()), "failed to make network request / unsupported proxy: 'socks5://127.0.0.1:1/'");
}

TEST_F(HttpClient, FailuresOfTheHttpLibraryHaveReadableCauses) {
  test_support::HttpServer tls({.tls = true});
  tls.serve("/file", {.body = "x"});
  struct Case {
    std::string url;
    std::string cause;
  } cases[] = {
      {"http://127.0.0.1:1/file", "could not connect to the server"},
      {tls.url("/file"),
       "the server's certificate could not be verified: self-signed certificate in certificate chain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = fetch(c.url);
    ASSERT_FALSE(result);
    EXPECT_EQ(chain_text(result.error()), std::string(text::failed_network_request) + " / " + c.cause);
  }
}

TEST_F(HttpClient, FileUrlsThatNameNoRegularFile) {
  auto bogus = fetch("file:///tmp/%00x");
  ASSERT_FALSE(bogus);
  EXPECT_EQ(bogus.error().message(), "bogus file url: 'file:///tmp/%00x'");
  EXPECT_EQ(bogus.error().cause(), nullptr);

  auto directory = fetch("file://" + env_.root().string());
  ASSERT_FALSE(directory);
  EXPECT_NE(directory.error().kind().get<kind::FileNotFound>(), nullptr);
  EXPECT_EQ(directory.error().cause(), nullptr);
}

}  // namespace
}  // namespace download
