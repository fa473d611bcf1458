// Connections the back ends keep between downloads: one per server for the
// whole run, opened again when the server closed it, never inherited.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "netmod/curl.h"
#include "netmod/http_client.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_ca.h"

namespace download {
namespace {

using test_support::HttpServer;
using test_support::Response;
using testing::chain_text;
using testing::pattern;

// This process's open descriptors, listed here apart from the code under test.
std::set<int> open_descriptors() {
  std::set<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') out.insert(std::atoi(entry->d_name));
  out.erase(::dirfd(dir));
  ::closedir(dir);
  return out;
}

class Connections : public ::testing::TestWithParam<DownloadBackend> {
 protected:
  Connections() : trust_({.ca_file = test_support::TestCa::shared().ca_file()}) {}

  // The body that url delivered, failing the test on an error.
  std::string fetch(const std::string& url, std::uint64_t offset = 0) {
    testing::EventLog log;
    auto result = GetParam() == DownloadBackend::Curl
                      ? curl_download(testing::parsed(url), offset, log.callback())
                      : http_client_download(testing::parsed(url), offset, log.callback());
    EXPECT_TRUE(result) << url << ": " << (result ? "" : chain_text(result.error()));
    return log.data;
  }

  test_support::ScopedEnv env_;
  testing::ScopedTransport trust_;
};

TEST_P(Connections, OneConnectionPerServerForTheWholeRun) {
  HttpServer plain, tls({.tls = true});
  const std::string small = "a small file\n", large = pattern(200'000);
  for (HttpServer* server : {&plain, &tls}) {
    server->serve("/small", {.body = small});
    server->serve("/large", {.body = large});
    server->redirect("/moved", "/small");
  }
  for (int round = 0; round < 3; ++round)
    for (HttpServer* server : {&plain, &tls}) {
      SCOPED_TRACE(server->url(""));
      EXPECT_EQ(fetch(server->url("/small")), small);
      EXPECT_TRUE(testing::same_bytes(fetch(server->url("/large")), large));
      EXPECT_TRUE(testing::same_bytes(fetch(server->url("/large"), 150'000), large.substr(150'000)));
      EXPECT_EQ(fetch(server->url("/moved")), small);
    }
  EXPECT_EQ(plain.requests().size(), 15u);
  EXPECT_EQ(tls.requests().size(), 15u);
  EXPECT_EQ(plain.connections_accepted(), 1u);
  EXPECT_EQ(tls.connections_accepted(), 1u);
}

// A kept connection to a server is not one through a proxy, nor the other
// way round: each request goes the way the environment says at its start.
TEST_P(Connections, TheProxyIsChosenForEachRequest) {
  HttpServer origin, proxy;
  origin.serve("/file", {.body = "direct"});
  proxy.serve("/file", {.body = "proxied"});
  const std::string url = origin.url("/file");
  for (int round = 0; round < 2; ++round) {
    env_.set("http_proxy", proxy.proxy_url());
    EXPECT_EQ(fetch(url), "proxied");
    env_.unset("http_proxy");
    EXPECT_EQ(fetch(url), "direct");
  }
  ASSERT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(proxy.requests().at(0).target, url);
  EXPECT_EQ(origin.requests().size(), 2u);
  EXPECT_EQ(proxy.connections_accepted(), 1u);
  EXPECT_EQ(origin.connections_accepted(), 1u);
}

TEST_P(Connections, AConnectionTheServerClosedIsOpenedAgain) {
  struct Case {
    const char* name;
    bool tls;
    Response first, second;
    std::size_t requests;  // of the second file
  };
  const std::string body = pattern(5000);
  const Case cases[] = {
      {"closed after its answer", false, {.body = body, .close_after_bytes = body.size()}, {.body = body}, 1},
      {"closed after its answer, over TLS", true, {.body = body, .close_after_bytes = body.size()}, {.body = body}, 1},
      {"closed at the next request", false, {.body = body}, {.body = body, .drop_on_kept_connection = true}, 2},
      {"closed at the next request, over TLS",
       true,
       {.body = body},
       {.body = body, .drop_on_kept_connection = true},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server({.tls = c.tls});
    server.serve("/first", c.first);
    server.serve("/second", c.second);
    EXPECT_TRUE(testing::same_bytes(fetch(server.url("/first")), body));
    EXPECT_TRUE(testing::same_bytes(fetch(server.url("/second")), body));
    const auto requests = server.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == "/second"; }),
              static_cast<std::ptrdiff_t>(c.requests));
    EXPECT_EQ(server.connections_accepted(), 2u);
  }
}

// Whatever a back end opens, and keeps open after a download, is closed in
// a started program. On a thread of its own, whose libcurl handle is new.
TEST_P(Connections, NothingABackEndKeepsOpenReachesAChild) {
  HttpServer plain, tls({.tls = true});
  plain.serve("/file", {.body = "plain"});
  tls.serve("/file", {.body = "over TLS"});
  std::thread([&] {
    const std::set<int> before = open_descriptors();
    EXPECT_EQ(fetch(plain.url("/file")), "plain");
    EXPECT_EQ(fetch(tls.url("/file")), "over TLS");
    for (int fd : open_descriptors()) {
      if (before.contains(fd)) continue;
      SCOPED_TRACE(fd);
      const int flags = ::fcntl(fd, F_GETFD);
      EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0);
    }
  }).join();
}

INSTANTIATE_TEST_SUITE_P(Backends, Connections, ::testing::Values(DownloadBackend::Curl, DownloadBackend::HttpClient),
                         testing::backend_name);

}  // namespace
}  // namespace download
