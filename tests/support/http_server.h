#pragma once
// A loopback HTTP/1.1 server for tests and benchmarks: answers GET from a
// script, records every request, and plays a forward proxy that never
// forwards (absolute-form requests and CONNECT tunnels are answered from the
// same script). Binds 127.0.0.1 only, or ::1 when asked to.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method{};  // "GET", "CONNECT"
  // Exactly as sent: "/a", "http://made-up.example/a" (through the proxy),
  // "made-up.example:443" (CONNECT).
  std::string target{};
  std::map<std::string, std::string> headers{};  // names lower-cased
  bool via_tls = false;                          // arrived over TLS, directly or through a CONNECT tunnel
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // extra headers, sent as given
  std::string body{};
  // Streams the body from this file instead; never loaded whole.
  std::optional<std::filesystem::path> body_file{};
  // "Range: bytes=N-" on a 200 answer gets 206 with the tail (416 past the
  // end); false: 200 with the whole body.
  bool honour_range = true;
  // false: no Content-Length, the body ends when the connection closes.
  bool send_content_length = true;
  std::optional<std::string> content_length_override{};  // sent verbatim, e.g. "12a"
  std::optional<std::size_t> close_after_bytes{};        // close after this many body bytes
  // Sends `body` in pieces of this many bytes, waiting trickle_every before
  // each but the first; 0: at once.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};
  // Stop sending after this many body bytes, keep the connection open for
  // stall_for (or until the server stops), then close.
  std::optional<std::size_t> stall_after_bytes{};
  std::chrono::milliseconds stall_for{0};
  // A request that arrives on a connection that answered one before is
  // recorded, then the connection closes unanswered: a server's idle
  // time-out that races the client's next request.
  bool drop_on_kept_connection = false;
};

class HttpServer {
 public:
  struct Options {
    // Serve TLS with TestCa::shared()'s certificate. The same port still
    // takes plain proxy requests (absolute-form and CONNECT); a plain
    // origin-form request gets 400.
    bool tls = false;
    // Listen on the IPv6 loopback ::1; the constructor throws where the
    // machine has none.
    bool ipv6 = false;
  };

  HttpServer();  // plain HTTP on 127.0.0.1, ephemeral port
  explicit HttpServer(Options options);
  ~HttpServer();  // stops and joins everything, stalled clients included
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path, or "https://localhost:PORT" + path with
  // TLS; the host is "[::1]" for an IPv6 server.
  std::string url(std::string_view path) const;
  // "http://127.0.0.1:PORT": this server as a proxy (also with TLS).
  std::string proxy_url() const;

  // Answers GET of path (without query, exact match); unscripted paths get 404.
  void serve(std::string path, Response response);
  void redirect(std::string path, std::string location, int status = 302);

  // In arrival order; a request is recorded before it is answered.
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  std::size_t connections_accepted() const;  // to see whether clients reuse connections

 private:
  struct Connection;
  class Transport;

  void accept_loop();
  void run_connection(Connection& connection);
  bool answer(Transport& transport, const RecordedRequest& request, bool kept, bool& keep_alive);
  bool send_body(Transport& transport, const Response& response, std::size_t offset, std::size_t length);
  void reap_finished();
  void record(const RecordedRequest& request);
  std::shared_ptr<const Response> lookup(const std::string& path) const;
  void wait_while_running(std::chrono::milliseconds duration);

  Options options_;
  struct SslContext;
  std::unique_ptr<SslContext> ssl_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<const Response>> script_;
  std::vector<RecordedRequest> requests_;
  std::size_t accepted_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
