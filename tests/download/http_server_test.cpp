// Self-tests of the loopback server the download tests stand on.
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "tests/support/scoped_env.h"
#include "tests/support/test_ca.h"

namespace test_support {
namespace {

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

std::string read_until_close(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Sends raw bytes, ends the sending side, and returns everything answered.
std::string exchange(std::uint16_t port, const std::string& request) {
  int fd = connect_loopback(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string out = read_until_close(fd);
  ::close(fd);
  return out;
}

std::string get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra_headers) + "\r\n";
}

std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// A TLS client on a connected socket, verifying `host` against the test CA.
class TlsClient {
 public:
  TlsClient(int fd, const char* host) {
    SSL_CTX_load_verify_locations(ctx_.get(), TestCa::shared().ca_file().c_str(), nullptr);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    SSL_set_fd(ssl_.get(), fd);
    SSL_set_tlsext_host_name(ssl_.get(), host);
    SSL_set1_host(ssl_.get(), host);
    ok_ = SSL_connect(ssl_.get()) == 1;
  }
  bool ok() const { return ok_; }
  void write(std::string_view data) { SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())); }
  std::string read_some() {
    char buf[4096];
    int n = SSL_read(ssl_.get(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  std::string read_until_close() {
    std::string out, chunk;
    while (!(chunk = read_some()).empty()) out += chunk;
    return out;
  }

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{SSL_new(ctx_.get()), SSL_free};
  bool ok_ = false;
};

std::string tls_exchange(int fd, const char* host, const std::string& request) {
  TlsClient client(fd, host);
  if (!client.ok()) {
    ADD_FAILURE() << "TLS handshake with " << host << " failed";
    return "";
  }
  client.write(request);
  return client.read_until_close();
}

TEST(HttpServerTest, ServesScriptAndRecordsRequests) {
  HttpServer server;
  server.serve("/a", Response{.headers = {{"X-Served", "yes"}}, .body = "hello"});
  std::string answer = exchange(server.port(), get("/a?q=1", "X-Probe: One\r\n") + get("/nope"));

  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Length: 5\r\n"), std::string::npos);
  EXPECT_NE(answer.find("X-Served: yes\r\n"), std::string::npos);
  EXPECT_NE(answer.find("hello"
                        "HTTP/1.1 404 Not Found\r\n"),
            std::string::npos)
      << answer;
  EXPECT_EQ(server.connections_accepted(), 1u);  // both requests on one connection

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/a?q=1");
  EXPECT_EQ(requests[0].headers["x-probe"], "One");
  EXPECT_FALSE(requests[0].via_tls);
  EXPECT_EQ(requests[1].target, "/nope");
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpServerTest, RangeFromStringAndFile) {
  ScopedEnv env;
  auto file = env.root() / "body";
  std::ofstream(file) << "0123456789";
  HttpServer server;
  server.serve("/s", Response{.body = "0123456789"});
  server.serve("/f", Response{.body_file = file});
  server.serve("/whole", Response{.body = "0123456789", .honour_range = false});

  struct Case {
    std::string path, range, status_line, content_range, body;
  } cases[] = {
      {"/s", "bytes=4-", "206 Partial Content", "bytes 4-9/10", "456789"},
      {"/f", "bytes=4-", "206 Partial Content", "bytes 4-9/10", "456789"},
      {"/f", "", "200 OK", "", "0123456789"},
      {"/s", "bytes=10-", "416 Range Not Satisfiable", "bytes */10", ""},
      {"/whole", "bytes=4-", "200 OK", "", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    std::string answer = exchange(server.port(), get(c.path, c.range.empty() ? "" : "Range: " + c.range + "\r\n"));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status_line + "\r\n")) << answer;
    EXPECT_EQ(answer.find("Content-Range: " + c.content_range) != std::string::npos, !c.content_range.empty());
    EXPECT_EQ(body_of(answer), c.body);
  }
}

TEST(HttpServerTest, RedirectAndForwardProxyRoles) {
  HttpServer server;
  server.redirect("/old", "/new", 301);
  server.serve("/new", Response{.body = "new"});

  std::string moved = exchange(server.port(), get("/old"));
  EXPECT_TRUE(moved.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << moved;
  EXPECT_NE(moved.find("Location: /new\r\n"), std::string::npos);

  // Answered from the script by path; the made-up host is never resolved.
  std::string proxied = exchange(server.port(), get("http://made-up.example/new?x"));
  EXPECT_EQ(body_of(proxied), "new");
  // Without TLS a tunnel is accepted, then closed.
  std::string tunnel = exchange(server.port(), "CONNECT made-up.example:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(tunnel, "HTTP/1.1 200 Connection Established\r\n\r\n");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "http://made-up.example/new?x");
  EXPECT_EQ(requests[2].method, "CONNECT");
  EXPECT_EQ(requests[2].target, "made-up.example:443");
}

TEST(HttpServerTest, EarlyCloseAndBrokenLength) {
  HttpServer server;
  server.serve("/cut", Response{.body = "abcdefgh", .close_after_bytes = 3});
  server.serve("/bad", Response{.body = "abc", .content_length_override = "3a"});
  server.serve("/nolen", Response{.body = "abc", .send_content_length = false});

  // The connection ends after 3 bytes although 8 were announced, and the
  // pipelined second request is never answered.
  std::string cut = exchange(server.port(), get("/cut") + get("/cut"));
  EXPECT_NE(cut.find("Content-Length: 8\r\n"), std::string::npos);
  EXPECT_EQ(body_of(cut), "abc");
  std::string bad = exchange(server.port(), get("/bad"));
  EXPECT_NE(bad.find("Content-Length: 3a\r\n"), std::string::npos);
  std::string nolen = exchange(server.port(), get("/nolen"));
  EXPECT_EQ(nolen.find("Content-Length"), std::string::npos);
  EXPECT_EQ(body_of(nolen), "abc");
}

TEST(HttpServerTest, StalledClientDoesNotHoldUpDestruction) {
  auto server = std::make_unique<HttpServer>();
  server->serve("/slow", Response{.body = "abcdef", .stall_after_bytes = 2, .stall_for = std::chrono::minutes(5)});
  int fd = connect_loopback(server->port());
  std::string request = get("/slow");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[256];
  while (body_of(got).size() < 2) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(body_of(got), "ab");

  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(read_until_close(fd), "");
  ::close(fd);
}

// Without care the server's write to a closed socket raises SIGPIPE and
// ends the whole test process.
TEST(HttpServerTest, ClientHangingUpMidBodyLeavesServerRunning) {
  ScopedEnv env;
  auto file = env.root() / "big";
  std::ofstream(file) << std::string(8 << 20, 'x');
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    HttpServer server(HttpServer::Options{.tls = tls});
    server.serve("/big", Response{.body_file = file});
    server.serve("/a", Response{.body = "alive"});
    for (int i = 0; i < 3; ++i) {
      int fd = connect_loopback(server.port());
      std::string request = get("/big");
      if (tls) {
        TlsClient client(fd, "localhost");
        ASSERT_TRUE(client.ok());
        client.write(request);
        EXPECT_FALSE(client.read_some().empty());
      } else {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[1024];
        EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
      }
      ::close(fd);  // with most of the body unread
    }
    std::string answer;
    if (tls) {
      int fd = connect_loopback(server.port());
      answer = tls_exchange(fd, "localhost", get("/a", "Connection: close\r\n"));
      ::close(fd);
    } else {
      answer = exchange(server.port(), get("/a"));
    }
    EXPECT_EQ(body_of(answer), "alive");
  }
}

TEST(HttpServerTest, TlsDirectAndThroughTunnel) {
  HttpServer server(HttpServer::Options{.tls = true});
  server.serve("/a", Response{.body = "secret"});
  EXPECT_EQ(server.url("/a"), "https://localhost:" + std::to_string(server.port()) + "/a");

  int direct = connect_loopback(server.port());
  EXPECT_EQ(body_of(tls_exchange(direct, "localhost", get("/a", "Connection: close\r\n"))), "secret");
  ::close(direct);

  int tunnel = connect_loopback(server.port());
  std::string connect = "CONNECT made-up.example:443 HTTP/1.1\r\nHost: made-up.example:443\r\n\r\n";
  ::send(tunnel, connect.data(), connect.size(), MSG_NOSIGNAL);
  std::string established(39, '\0');
  ASSERT_EQ(::recv(tunnel, established.data(), established.size(), MSG_WAITALL), 39);
  EXPECT_EQ(established, "HTTP/1.1 200 Connection Established\r\n\r\n");
  EXPECT_EQ(body_of(tls_exchange(tunnel, "made-up.example", get("/a", "Connection: close\r\n"))), "secret");
  ::close(tunnel);

  // Plain origin-form requests to the TLS port are refused.
  EXPECT_TRUE(exchange(server.port(), get("/a")).starts_with("HTTP/1.1 400 "));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_TRUE(requests[0].via_tls);
  EXPECT_EQ(requests[1].method, "CONNECT");
  EXPECT_FALSE(requests[1].via_tls);
  EXPECT_EQ(requests[2].target, "/a");
  EXPECT_TRUE(requests[2].via_tls);
  EXPECT_FALSE(requests[3].via_tls);
}

}  // namespace
}  // namespace test_support
