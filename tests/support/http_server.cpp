/*
 * Runs a scripted HTTP server on a loopback port inside the test process: tests store responses by
 * path, and connection threads look them up and record what clients sent. An accept thread starts
 * one thread per connection, which loops over reading a head, parsing it, skipping the body,
 * recording the request and answering it. Transport hides whether the bytes travel plain or over
 * TLS, so a TLS server can also act as a plain proxy whose CONNECT tunnels end in itself. One
 * mutex guards the script, the records and the stop flag, and the connection list while the accept
 * thread runs. Shutdown sets the flag, wakes the threads and joins them before it closes their
 * sockets.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "tests/support/test_ca.h"

namespace test_support {
namespace {

constexpr std::size_t max_head_bytes = 64 * 1024;
constexpr std::size_t file_chunk_bytes = 256 * 1024;
constexpr std::size_t small_body_bytes = 64 * 1024;  // sent in one write with the head

// A client that hangs up mid-body must cost the server a failed write, not
// the test process. Blocking the signal per server thread leaves the
// process's own disposition alone, so tests still see a client's SIGPIPE.
void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // send can suppress the signal with a flag, but sendfile and SSL_write take none, so the mask is
  // what covers them.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A status outside the list still gets a phrase, which keeps the status line well formed.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values that a plain
  // char can give.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the whole string or nothing: "12" gives 12, while "", "-1", "12x" and a number too large
// for size_t give nullopt.
std::optional<std::size_t> parse_size(std::string_view s) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

struct ParsedHead {
  RecordedRequest request;
  std::size_t body_length = 0;
  bool keep_alive = true;
};

// Expects the head without its closing blank line. On nullopt run_connection answers 400 and ends
// the connection.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target is what lies between the first and the last space, so it may hold spaces itself.
  // With a single space both searches meet at the same place and the line is refused.
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  parsed.request.method = std::string(line.substr(0, sp1));
  parsed.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  if (parsed.request.target.empty()) return std::nullopt;

  auto& headers = parsed.request.headers;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    if (field.empty()) continue;
    auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string name = lower(field.substr(0, colon));
    std::string value(trim(field.substr(colon + 1)));
    // emplace leaves an existing entry alone, so repeated fields are joined: "a" then "b" becomes
    // "a, b". Two Content-Length fields of 5 become "5, 5", which parse_size refuses below.
    auto [it, fresh] = headers.emplace(name, value);
    if (!fresh) it->second += ", " + value;
  }

  std::string connection = headers.contains("connection") ? lower(headers["connection"]) : "";
  // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless told to stay open.
  parsed.keep_alive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                            : connection.find("keep-alive") != std::string::npos;
  // Bodies are skipped by count alone. A chunked body has no count up front, and its bytes would
  // be taken for the next request head.
  if (headers.contains("transfer-encoding")) return std::nullopt;
  if (auto it = headers.find("content-length"); it != headers.end()) {
    auto length = parse_size(it->second);
    if (!length) return std::nullopt;
    parsed.body_length = *length;
  }
  return parsed;
}

// The script key of a request-target: origin-form and absolute-form both
// come down to their path, without query or fragment.
std::string script_path(std::string_view target) {
  if (!target.starts_with('/')) {
    auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto slash = target.find('/', scheme_end + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// Only "bytes=N-" is understood; any other form is ignored as a server may.
std::optional<std::size_t> range_start(const std::map<std::string, std::string>& headers) {
  auto it = headers.find("range");
  if (it == headers.end()) return std::nullopt;
  std::string_view value = it->second;
  if (!value.starts_with("bytes=") || !value.ends_with('-')) return std::nullopt;
  // The 7 is the prefix of 6 characters plus the final dash: "bytes=500-" has 10, so 3 are kept,
  // "500". The shortest value that gets here is "bytes=-", which leaves an empty string and so
  // nullopt.
  return parse_size(value.substr(6, value.size() - 7));
}

}  // namespace

struct HttpServer::SslContext {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ~SslContext() { SSL_CTX_free(ctx); }
};

// Shared by the thread that serves it and the acceptor that reaps it. finished is atomic because
// the one sets it and the other reads it without a common lock.
struct HttpServer::Connection {
  int fd = -1;  // closed only after the thread is joined, so it is never reused under us
  std::thread thread;
  std::atomic<bool> finished{false};
};

// One side of a connection, plain or TLS after a handshake, with the bytes
// read past the current request head.
class HttpServer::Transport {
 public:
  // Borrows the descriptor: closing it is left to the owner of the Connection.
  explicit Transport(int fd) : fd_(fd) {}
  ~Transport() {
    if (ssl_ == nullptr) return;
    // Sends the TLS close alert. It is skipped once broken_ is set, since OpenSSL forbids
    // SSL_shutdown after a fatal error and abandon relies on the alert staying unsent.
    if (!broken_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  bool tls() const { return ssl_ != nullptr; }

  // The handshake reads from the socket, not from buffered_, so a client must wait for the CONNECT
  // reply before it starts TLS. After a failure ssl_ may be set already; the destructor frees it.
  bool start_tls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
      broken_ = true;
      return false;
    }
    return true;
  }

  // Ends the connection as a dropped one would: no TLS close alert.
  void abandon() { broken_ = true; }

  // The next request head without its blank line; nullopt at the end.
  std::optional<std::string> read_head() {
    for (;;) {
      // The buffer is searched before any read, so a request that arrived together with the
      // previous one is found without blocking.
      if (auto end = buffered_.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = buffered_.substr(0, end);
        // Drops the head and its 4 bytes of blank line; what stays is the start of the body or of
        // the next request.
        buffered_.erase(0, end + 4);
        return head;
      }
      // Tested before a read of up to 16 KiB, so the buffer can reach 80 KiB before the connection
      // is given up.
      if (buffered_.size() > max_head_bytes) return std::nullopt;
      char buf[16 * 1024];
      std::size_t n = read(buf, sizeof buf);
      if (n == 0) return std::nullopt;
      buffered_.append(buf, n);
    }
  }

  // Takes buffered bytes first and never reads past count, so the next head stays intact. With
  // count 100 and 30 buffered, 70 come from the socket. False means that the client stopped early.
  bool discard(std::size_t count) {
    std::size_t from_buffer = std::min(count, buffered_.size());
    buffered_.erase(0, from_buffer);
    count -= from_buffer;
    char buf[16 * 1024];
    while (count > 0) {
      std::size_t n = read(buf, std::min(count, sizeof buf));
      if (n == 0) return false;
      count -= n;
    }
    return true;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      std::size_t n = 0;
      if (ssl_ != nullptr) {
        // SSL_write takes an int length, so large data goes out in pieces of at most 1 MiB.
        int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        int r = SSL_write(ssl_, data.data(), chunk);
        if (r <= 0) return fail();
        n = static_cast<std::size_t>(r);
      } else {
        ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return fail();
        n = static_cast<std::size_t>(r);
      }
      data.remove_prefix(n);
    }
    return true;
  }

  // count bytes of file_fd from offset: sendfile when plain, buffered when TLS.
  bool write_file(int file_fd, off_t offset, std::size_t count) {
    if (ssl_ == nullptr) {
      while (count > 0) {
        ssize_t r = ::sendfile(fd_, file_fd, &offset, count);
        if (r < 0 && errno == EINTR) continue;
        // sendfile moves offset on by itself. A result of 0 means that the file is shorter than
        // count; it counts as a failure, or the loop would never end.
        if (r <= 0) return fail();
        count -= static_cast<std::size_t>(r);
      }
      return true;
    }
    std::string buf(std::min(count, file_chunk_bytes), '\0');
    while (count > 0) {
      ssize_t r = ::pread(file_fd, buf.data(), std::min(count, buf.size()), offset);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail();
      if (!write_all(std::string_view(buf.data(), static_cast<std::size_t>(r)))) return false;
      // Unlike sendfile above, pread leaves offset alone, so it is advanced by hand.
      offset += r;
      count -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  // Gives 0 for the end and for an error alike. Under TLS, an end without the peer's close alert
  // also sets broken_, so that no alert is sent back.
  std::size_t read(char* buf, std::size_t size) {
    for (;;) {
      if (ssl_ != nullptr) {
        int r = SSL_read(ssl_, buf, static_cast<int>(size));
        if (r > 0) return static_cast<std::size_t>(r);
        if (SSL_get_error(ssl_, r) != SSL_ERROR_ZERO_RETURN) broken_ = true;
        return 0;
      }
      ssize_t r = ::recv(fd_, buf, size, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
  }

  bool fail() {
    broken_ = true;
    return false;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  std::string buffered_;
};

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : options_(options) {
  // The destructor does not run when the constructor throws, so the descriptors opened so far are
  // closed here. ssl_ is released as a member.
  auto fail = [this](const char* what) {
    for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("test HTTP server: ") + what + " failed");
  };
  if (options_.tls) {
    const TestCa& ca = TestCa::shared();
    ssl_ = std::make_unique<SslContext>();
    if (ssl_->ctx == nullptr || SSL_CTX_use_certificate_chain_file(ssl_->ctx, ca.cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_->ctx, ca.key_file().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ssl_->ctx) != 1)
      fail("TLS set-up");
    SSL_CTX_set_min_proto_version(ssl_->ctx, TLS1_2_VERSION);
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) fail("pipe");
  listen_fd_ = ::socket(options_.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Zeroed, so the port is 0 and bind lets the kernel choose a free one; getsockname below reads
  // it back into port_.
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (options_.ipv6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    len = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof v4;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) fail("bind");
  if (::listen(listen_fd_, 128) != 0) fail("listen");
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                              : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  // Started last: a failure after this would destroy a joinable std::thread, which terminates the
  // process.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    // Setting the flag under the mutex closes the gap in wait_while_running between testing it and
    // going to sleep, where the notification would be lost.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_cv_.notify_all();
  // Makes the poll in accept_loop return. The byte is never read, so the pipe stays readable even
  // if poll starts later.
  [[maybe_unused]] ssize_t woken = ::write(wake_pipe_[1], "x", 1);
  // Once the acceptor has gone, nothing adds to or reaps connections_, so the loops below go
  // without the mutex. Holding it across the joins could deadlock, as connection threads take it
  // in record and lookup.
  acceptor_.join();
  // Wakes every connection thread blocked in a read or a write.
  for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : connections_) {
    c->thread.join();
    ::close(c->fd);
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string HttpServer::url(std::string_view path) const {
  const char* host = options_.ipv6 ? "[::1]" : options_.tls ? "localhost" : "127.0.0.1";
  return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_) + std::string(path);
}

// Plain http even for a TLS server: run_connection tells the two apart by the first byte, so the
// same port takes proxy requests.
std::string HttpServer::proxy_url() const {
  return std::string(options_.ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Replaces an earlier response for the path. An answer under way holds its own shared_ptr and
// finishes with the old one.
void HttpServer::serve(std::string path, Response response) {
  auto shared = std::make_shared<const Response>(std::move(response));
  std::lock_guard lock(mutex_);
  script_[std::move(path)] = std::move(shared);
}

void HttpServer::redirect(std::string path, std::string location, int status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  serve(std::move(path), std::move(r));
}

// Returns a copy, since connection threads may append while the test looks at the result.
std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts connections, not requests: three requests over one kept connection add 1.
std::size_t HttpServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void HttpServer::record(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::shared_ptr<const Response> HttpServer::lookup(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = script_.find(path);
  return it == script_.end() ? nullptr : it->second;
}

// A sleep that shutdown can cut short; with a plain one the destructor would wait out each stall
// or trickle pause.
void HttpServer::wait_while_running(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait_for(lock, duration, [this] { return stopping_; });
}

void HttpServer::accept_loop() {
  block_sigpipe_in_this_thread();
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so stopping wins over a client that is still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without TCP_NODELAY, small writes such as trickled pieces could be held back and merged.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Locks the mutex itself, so it has to come before the lock_guard below.
    reap_finished();
    std::lock_guard lock(mutex_);
    ++accepted_;
    // The thread keeps a reference to the Connection; the unique_ptr holds its address steady
    // while the list grows and shrinks. fd is set before the thread starts because the thread
    // reads it at once.
    auto& c = *connections_.emplace_back(std::make_unique<Connection>());
    c.fd = fd;
    c.thread = std::thread([this, &c] { run_connection(c); });
  }
}

void HttpServer::reap_finished() {
  std::lock_guard lock(mutex_);
  // Runs on each accept, so a finished connection keeps its descriptor until the next client comes
  // or the server is destroyed.
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) {
    if (!c->finished) return false;
    c->thread.join();
    ::close(c->fd);
    return true;
  });
}

// Shuts the socket down at the end but leaves closing to the reaper or the destructor, so the
// client sees the end without delay.
void HttpServer::run_connection(Connection& connection) {
  block_sigpipe_in_this_thread();
  {
    // The inner scope ends the Transport, and with it sends any TLS close alert, before the socket
    // is shut down.
    Transport transport(connection.fd);
    bool tls_first = false;
    // MSG_PEEK leaves the byte in the socket for SSL_accept or read_head. The call blocks until
    // the client sends something or hangs up.
    if (options_.tls) {
      char first = 0;
      // A TLS handshake record starts with 0x16; anything else is a plain proxy request.
      tls_first = ::recv(connection.fd, &first, 1, MSG_PEEK) == 1 && first == 0x16;
    }
    bool open = !tls_first || transport.start_tls(ssl_->ctx);
    bool kept = false;  // answered a request before
    while (open) {
      auto head = transport.read_head();
      if (!head) break;
      auto parsed = parse_head(*head);
      if (!parsed) {
        transport.write_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
      }
      // Skipped before answering, so that the next read_head starts at a request and not inside
      // this body.
      if (!transport.discard(parsed->body_length)) break;
      parsed->request.via_tls = transport.tls();
      // Recorded before the answer goes out, so a test that has seen its response also finds the
      // request.
      record(parsed->request);
      if (parsed->request.method == "CONNECT" && !transport.tls()) {
        // The tunnel ends here: this server is also the far side.
        open = transport.write_all("HTTP/1.1 200 Connection Established\r\n\r\n") && options_.tls &&
               transport.start_tls(ssl_->ctx);
        // kept stays as it was: a CONNECT does not count as an answered request for
        // drop_on_kept_connection.
        continue;
      }
      bool keep_alive = parsed->keep_alive;
      // answer may clear keep_alive through its reference, so it is read only after the call.
      open = answer(transport, parsed->request, kept, keep_alive) && keep_alive;
      kept = true;
    }
  }
  ::shutdown(connection.fd, SHUT_RDWR);
  // The last step of the thread, so a join by the reaper waits only for the function to return.
  connection.finished = true;
}

// Returns false when the connection cannot go on. keep_alive comes in as the client's wish and is
// cleared when the response can end only by closing.
bool HttpServer::answer(Transport& transport, const RecordedRequest& request, bool kept, bool& keep_alive) {
  auto simple = [&](int status, std::string_view body) {
    keep_alive = false;
    return transport.write_all("HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                               std::string(body));
  };
  if (request.method != "GET") return simple(501, "only GET is served\n");
  bool origin_form = request.target.starts_with('/');
  // On a plain connection to a TLS server, only absolute-form targets, as a client sends them to a
  // proxy, go further.
  if (options_.tls && !transport.tls() && origin_form) return simple(400, "plain HTTP request sent to a TLS port\n");
  auto response = lookup(script_path(request.target));
  if (!response) {
    return transport.write_all("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot found\n");
  }
  // The request is on record by now, but the client gets no byte of an answer, as when a server
  // drops an idle connection.
  if (response->drop_on_kept_connection && kept) {
    transport.abandon();
    return false;
  }

  int file_fd = -1;
  std::size_t size = response->body.size();
  if (response->body_file) {
    file_fd = ::open(response->body_file->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file_fd < 0 || ::fstat(file_fd, &st) != 0) {
      // FileCloser does not exist yet at this point, so a file whose fstat failed is closed by
      // hand.
      if (file_fd >= 0) ::close(file_fd);
      return simple(500, "body file missing\n");
    }
    size = static_cast<std::size_t>(st.st_size);
  }
  struct FileCloser {
    int fd;
    ~FileCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{file_fd};

  int status = response->status;
  std::size_t offset = 0;
  std::string head_extra;
  if (auto start = range_start(request.headers); start && response->honour_range && status == 200) {
    if (*start < size) {
      status = 206;
      offset = *start;
      head_extra = "Content-Range: bytes " + std::to_string(offset) + "-" + std::to_string(size - 1) + "/" +
                   std::to_string(size) + "\r\n";
    } else {
      status = 416;
      offset = size;
      head_extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    }
  }
  std::size_t length = size - offset;

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  if (response->content_length_override) {
    head += "Content-Length: " + *response->content_length_override + "\r\n";
    keep_alive = false;  // the client cannot frame what follows
  } else if (response->send_content_length) {
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  } else {
    // Without a length the client finds the end of the body by the close.
    keep_alive = false;
  }
  head += head_extra;
  for (const auto& [name, value] : response->headers) head += name + ": " + value + "\r\n";
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";

  // The head has promised the full length by now; only the bytes sent shrink. With length 100 and
  // close_after_bytes 30, the client is told 100 and gets 30.
  std::size_t to_send = length;
  if (response->close_after_bytes) to_send = std::min(to_send, *response->close_after_bytes);
  if (response->stall_after_bytes) to_send = std::min(to_send, *response->stall_after_bytes);

  bool sent = false;
  if (response->trickle_bytes > 0 && file_fd < 0) {
    sent = transport.write_all(head);
    // 10 bytes with trickle_bytes 4 go out as 4, 4 and 2, with a pause before the second and the
    // third piece.
    for (std::size_t done = 0; sent && done < to_send; done += response->trickle_bytes) {
      if (done > 0) wait_while_running(response->trickle_every);
      std::size_t piece = std::min(response->trickle_bytes, to_send - done);
      sent = transport.write_all(std::string_view(response->body).substr(offset + done, piece));
    }
  } else if (file_fd < 0 && to_send <= small_body_bytes) {
    sent = transport.write_all(head + response->body.substr(offset, to_send));
  } else if (file_fd < 0) {
    sent = transport.write_all(head) && transport.write_all(std::string_view(response->body).substr(offset, to_send));
  } else {
    sent = transport.write_all(head) && transport.write_file(file_fd, static_cast<off_t>(offset), to_send);
  }
  if (!sent) return false;

  // True only if this limit was reached. A limit of 200 on a body of 100 leaves to_send at 100 and
  // the response ends normally; a limit of exactly 100 sends everything and still stalls.
  if (response->stall_after_bytes && *response->stall_after_bytes <= to_send) {
    wait_while_running(response->stall_for);
    transport.abandon();
    return false;
  }
  // A smaller stall limit has returned above, so this runs when the close limit came first.
  if (response->close_after_bytes && *response->close_after_bytes <= to_send) {
    transport.abandon();
    return false;
  }
  return true;
}

}  // namespace test_support
