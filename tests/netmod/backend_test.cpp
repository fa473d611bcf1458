// Behaviour both back ends share, run against each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "download/messages.h"
#include "netmod/curl.h"
#include "netmod/http_client.h"
#include "tests/download/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_ca.h"

namespace download {
namespace {

using test_support::Response;
using testing::chain_text;
using testing::EventLog;
using testing::parsed;
using testing::pattern;

// Runs each test body against libcurl and against the HTTP client, with the test parameter
// choosing which one fetch() calls. A test sets up pages on the local server, fetches a URL, then
// checks the result, the events and bytes gathered in log_, and the requests the server saw.
// GoogleTest builds a new fixture for each test, so nothing carries over between tests, but a test
// that loops over cases shares one log_ and has to reset it itself. Where the back ends differ by
// design, curl() selects the expectation.
class Backend : public ::testing::TestWithParam<DownloadBackend> {
 protected:
  DownloadResult<> fetch(const std::string& url, std::uint64_t offset = 0) {
    return fetch_with(url, offset, log_.callback());
  }
  DownloadResult<> fetch_with(const std::string& url, std::uint64_t offset, const DownloadCallback& callback) {
    return curl() ? curl_download(parsed(url), offset, callback) : http_client_download(parsed(url), offset, callback);
  }
  bool curl() const { return GetParam() == DownloadBackend::Curl; }
  // The message a failed transfer ends with: libcurl's is one for all.
  const char* transfer_failure(const char* http_client_text) const {
    // The argument is ignored for libcurl, so the specific text a test passes in is checked only
    // in the HTTP client run.
    return curl() ? text::error_during_download : http_client_text;
  }
  // emplace() drops the settings held before and installs a fresh set, so a test that needs a CA
  // and a time limit together must put both in one TransportSettings.
  void trust_test_ca() { settings_.emplace(TransportSettings{.ca_file = test_support::TestCa::shared().ca_file()}); }

  test_support::ScopedEnv env_;
  test_support::HttpServer server_;
  EventLog log_;
  // Empty until a test needs other than the default settings. Declared last, it is destroyed
  // first, while the server and the environment still exist.
  std::optional<testing::ScopedTransport> settings_;
};

TEST_P(Backend, StatusOutsideTheSuccessRangeFailsWithTheStatus) {
  server_.serve("/small", {.body = pattern(500)});
  server_.serve("/not-modified", {.status = 304});
  server_.serve("/broken", {.status = 500, .body = "oops"});
  struct Case {
    const char* path;
    // /missing is never served, hence 404. Offset 1000 lies past the end of the 500-byte /small,
    // hence 416. The 304 shows that a 3xx status can also end as an error instead of being
    // followed.
    std::uint64_t offset;
    std::uint32_t status;
  } cases[] = {{"/missing", 0, 404}, {"/small", 1000, 416}, {"/not-modified", 0, 304}, {"/broken", 0, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    log_ = {};
    auto result = fetch(server_.url(c.path), c.offset);
    ASSERT_FALSE(result);
    // Must be an ASSERT, because the next line dereferences the same pointer.
    ASSERT_NE(result.error().kind().get<kind::HttpStatus>(), nullptr) << result.error().message();
    EXPECT_EQ(result.error().kind().get<kind::HttpStatus>()->code, c.status);
    EXPECT_EQ(result.error().cause(), nullptr);
    // An error answer's length and body are no content of the file.
    EXPECT_TRUE(c.status < 400 || log_.events.empty()) << log_.events.front();
  }
}

TEST_P(Backend, ResumeAsksForTheRestAndCountsTheOffsetInTheLength) {
  const std::string body = pattern(1500);
  server_.serve("/file", {.body = body});
  struct Case {
    std::uint64_t offset;
    const char* range;  // "" for none
  } cases[] = {{0, ""}, {1000, "bytes=1000-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    log_ = {};
    // Makes requests().at(0) below the request of this case and not of the one before.
    server_.clear_requests();
    auto result = fetch(server_.url("/file"), c.offset);
    ASSERT_TRUE(result) << result.error().message();
    // The length is the size of the complete file, not of the part sent: at offset 1000 only 500
    // bytes arrive, yet the event still says 1500.
    EXPECT_EQ(log_.lengths(), std::vector<std::string>{"length 1500"});
    EXPECT_TRUE(testing::same_bytes(log_.data, body.substr(c.offset)));
    auto request = server_.requests().at(0);
    EXPECT_EQ(request.headers.contains("range") ? request.headers["range"] : "", c.range);
  }
}

TEST_P(Backend, ResumeAnsweredWithTheWholeBodyFails) {
  // The server ignores the range and sends the file from byte 0, although byte 1000 was asked for.
  server_.serve("/file", {.body = pattern(2000), .honour_range = false});
  auto result = fetch(server_.url("/file"), 1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), transfer_failure(text::range_not_honoured));
  // Not one byte may reach the callback: a caller that appends to its partial file would put byte
  // 0 where byte 1000 belongs.
  EXPECT_TRUE(log_.data.empty());
}

TEST_P(Backend, BodyWithoutLengthIsDeliveredWithoutLengthEvent) {
  server_.serve("/file", {.body = pattern(70000), .send_content_length = false});
  auto result = fetch(server_.url("/file"));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(testing::same_bytes(log_.data, pattern(70000)));
  EXPECT_TRUE(log_.lengths().empty());
}

TEST_P(Backend, FollowsRedirectsUpToTen) {
  const std::string body = pattern(3000);
  test_support::HttpServer other;
  other.serve("/file", {.body = body});
  server_.serve("/file", {.body = body});
  server_.redirect("/elsewhere", other.url("/file"), 301);
  server_.redirect("/loop", "/loop");
  // Builds /r0 to /r10, with /r10 leading to /file. Starting at /r1 follows ten redirects,
  // starting at /r0 eleven, one on each side of the limit. The targets "r1" to "r10" have no
  // leading slash, so they must be resolved against the current URL.
  for (int i = 0; i < 11; ++i)
    server_.redirect("/r" + std::to_string(i), i + 1 < 11 ? "r" + std::to_string(i + 1) : "/file", 307);
  struct Case {
    const char* name;
    std::string url;
    bool ok;
  } cases[] = {
      {"one hop to another port", server_.url("/elsewhere"), true},
      {"ten hops", server_.url("/r1"), true},
      {"eleven hops", server_.url("/r0"), false},
      {"loop", server_.url("/loop"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = {};
    auto result = fetch(c.url);
    if (!c.ok) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), transfer_failure(text::failed_network_request));
      continue;
    }
    ASSERT_TRUE(result) << chain_text(result.error());
    EXPECT_TRUE(testing::same_bytes(log_.data, body));
    // The final response's length comes last; redirects may announce their own before.
    ASSERT_FALSE(log_.lengths().empty());
    EXPECT_EQ(log_.lengths().back(), "length 3000");
    if (!curl()) {
      EXPECT_EQ(log_.lengths().size(), 1u);  // the final response only
    }
  }
}

TEST_P(Backend, TlsNeedsATrustedCertificate) {
  test_support::HttpServer tls({.tls = true});
  tls.serve("/file", {.body = "secret bytes"});
  // Has to come before trust_test_ca(), while the server's certificate is still signed by an
  // unknown CA.
  auto untrusted = fetch(tls.url("/file"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().message(), transfer_failure(text::failed_network_request));
  EXPECT_TRUE(log_.data.empty());

  trust_test_ca();
  auto trusted = fetch(tls.url("/file"));
  ASSERT_TRUE(trusted) << chain_text(trusted.error());
  // log_ was not reset, so this equality also relies on the refused fetch having delivered
  // nothing.
  EXPECT_EQ(log_.data, "secret bytes");
  EXPECT_TRUE(tls.requests().back().via_tls);
}

// Both back ends trust what SSL_CERT_FILE or SSL_CERT_DIR names.
TEST_P(Backend, TrustStoreOfTheEnvironment) {
  test_support::HttpServer tls({.tls = true});
  tls.serve("/file", {.body = "secret bytes"});
  const auto& ca = test_support::TestCa::shared();
  for (const char* variable : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    SCOPED_TRACE(variable);
    env_.set(variable, std::string(variable) == "SSL_CERT_FILE" ? ca.ca_file() : ca.ca_dir());
    log_ = {};
    auto trusted = fetch(tls.url("/file"));
    ASSERT_TRUE(trusted) << chain_text(trusted.error());
    EXPECT_EQ(log_.data, "secret bytes");
    // Each variable has to work alone; left set, SSL_CERT_FILE would let the SSL_CERT_DIR pass
    // succeed without being tested.
    env_.unset(variable);
  }
}

TEST_P(Backend, RedirectFromHttpsToHttpIsRefusedWithoutCredentialsInTheText) {
  // With the CA trusted the handshake succeeds, so the failure comes from the redirect and not
  // from the certificate.
  trust_test_ca();
  test_support::HttpServer tls({.tls = true});
  std::string plain_url = server_.url("/file");
  plain_url.insert(plain_url.find("://") + 3, "user:secret@");
  tls.redirect("/down", plain_url);
  server_.serve("/file", {.body = "unprotected"});
  std::string start = tls.url("/down");
  start.insert(start.find("://") + 3, "user:secret@");
  auto result = fetch(start);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), transfer_failure(text::failed_network_request));
  // Searches the causes as well as the top message, since a lower error may quote a URL.
  EXPECT_EQ(chain_text(result.error()).find("secret"), std::string::npos) << chain_text(result.error());
  // The refusal must happen before the plain server is contacted, not after its answer.
  EXPECT_TRUE(server_.requests().empty());
}

// A chain that starts on http may not step down again once it reached https.
TEST_P(Backend, RedirectDownFromHttpsIsRefusedAnywhereInTheChain) {
  trust_test_ca();
  test_support::HttpServer tls({.tls = true});
  // The chain is http /start, https /up, http /file: the step up is allowed, the step down is not.
  server_.redirect("/start", tls.url("/up"));
  tls.redirect("/up", server_.url("/file"));
  server_.serve("/file", {.body = "unprotected"});
  auto result = fetch(server_.url("/start"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), transfer_failure(text::failed_network_request));
  EXPECT_NE(chain_text(result.error()).find("refused redirect from https to http"), std::string::npos)
      << chain_text(result.error());
  EXPECT_EQ(server_.requests().size(), 1u);  // only /start
  EXPECT_EQ(log_.data, "");
}

TEST_P(Backend, StalledBodyFailsAfterTheLimit) {
  // libcurl counts the stall in whole seconds.
  settings_.emplace(TransportSettings{.time_limit = std::chrono::milliseconds(curl() ? 1000 : 200)});
  // The 20 s stall is longer than either bound checked below, so a back end that simply waits for
  // the server fails the test.
  server_.serve("/stall", {.body = pattern(5000), .stall_after_bytes = 100, .stall_for = std::chrono::seconds(20)});
  auto start = std::chrono::steady_clock::now();
  auto result = fetch(server_.url("/stall"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), transfer_failure(text::error_reading_socket));
  EXPECT_LT(took, std::chrono::seconds(curl() ? 10 : 3));  // far below the default 30 s
  // Bytes received before the stall are still delivered, even though the transfer fails.
  EXPECT_TRUE(testing::same_bytes(log_.data, pattern(100)));
}

TEST_P(Backend, CallbackErrorIsTheResultUnchanged) {
  server_.serve("/file", {.body = pattern(1000)});
  for (std::size_t stop_at : {0, 1}) {  // at the length event, at the first data
    SCOPED_TRACE(stop_at);
    const base::ErrorObject* cause = nullptr;
    std::size_t seen = 0;
    auto result = fetch_with(server_.url("/file"), 0, [&](const DownloadEvent&) -> DownloadResult<> {
      // The callback accepts stop_at events and fails on the next: with 0 it rejects the first
      // event, with 1 it accepts the first and rejects the second.
      if (seen++ < stop_at) return {};
      DownloadError error(kind::Msg{"unable to write download to disk"}, base::boxed(base::IoError(std::error_code())));
      // The address is taken before the error is moved out. Comparing it later shows that the back
      // end hands back the same cause object, neither copied nor wrapped.
      cause = error.cause();
      return std::unexpected(std::move(error));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "unable to write download to disk");
    EXPECT_EQ(result.error().cause(), cause);
    // The callback must not be called again once it has failed: for stop_at 1 it runs exactly
    // twice.
    EXPECT_EQ(seen, stop_at + 1);
  }
}

TEST_P(Backend, FileUrlsAreReadLocally) {
  auto file = env_.root() / "file";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is fetched.
  std::ofstream(file, std::ios::binary) << pattern(250);
  auto missing = fetch("file://" + (env_.root() / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().kind().get<kind::FileNotFound>(), nullptr) << missing.error().message();
  EXPECT_EQ(missing.error().message(), "file not found");
  EXPECT_EQ(missing.error().cause() != nullptr, curl());  // libcurl's own error, for libcurl

  auto result = fetch("file://" + file.string(), 100);
  ASSERT_TRUE(result) << result.error().message();
  // libcurl announces the file's whole size, which is the total of a
  // resumed download; the HTTP client sends no length for a file: URL.
  const std::vector<std::string> expected =
      curl() ? std::vector<std::string>{"length 250", "data 150"} : std::vector<std::string>{"data 150"};
  // Compares the full event list without a reset, so the failed fetch of the missing file must
  // have logged nothing. From offset 100 of 250 bytes, 150 remain.
  EXPECT_EQ(log_.events, expected);
  EXPECT_TRUE(testing::same_bytes(log_.data, pattern(250).substr(100)));
}

TEST_P(Backend, Ipv6LiteralHosts) {
  // Optional because the constructor may throw, while the server has to outlive the try block.
  std::optional<test_support::HttpServer> v6;
  try {
    v6.emplace(test_support::HttpServer::Options{.ipv6 = true});
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  v6->serve("/file", {.body = "over IPv6"});
  auto result = fetch(v6->url("/file"));
  ASSERT_TRUE(result) << chain_text(result.error());
  EXPECT_EQ(log_.data, "over IPv6");
  // An IPv6 literal keeps its brackets in the Host header, which separates the address's colons
  // from the port's.
  EXPECT_EQ(v6->requests().at(0).headers["host"], "[::1]:" + std::to_string(v6->port()));
}

// Only a regular file is read: a device or a FIFO would never end, or
// never begin.
TEST_P(Backend, FileUrlsOfAnythingButARegularFileAreNotFound) {
  const auto fifo = env_.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The list also holds a directory. Nothing ever writes to the FIFO, so a blocking open for
  // reading would hang the test.
  for (const std::filesystem::path& path : {env_.root(), fifo, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto result = fetch("file://" + path.string());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().kind().get<kind::FileNotFound>(), nullptr) << chain_text(result.error());
    EXPECT_TRUE(log_.data.empty());
  }
}

TEST_P(Backend, PeerClosingTheConnectionNeverRaisesSigpipe) {
  // The server promises 100000 bytes and hangs up after 10.
  server_.serve("/cut", {.body = pattern(100000), .close_after_bytes = 10});
  EXPECT_FALSE(fetch(server_.url("/cut")));
  struct sigaction action {};
  // A null new action only queries the current handling. It is read after the fetch, by which time
  // the signal must be ignored for the process, as its default action would end it.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_IGN);
}

// The tests run only for the values listed here. A further back end needs an entry and its own
// branch in the fixture, where anything other than Curl goes to the HTTP client.
INSTANTIATE_TEST_SUITE_P(Backends, Backend, ::testing::Values(DownloadBackend::Curl, DownloadBackend::HttpClient),
                         testing::backend_name);

}  // namespace
}  // namespace download
