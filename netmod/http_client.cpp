#include "netmod/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "download/messages.h"
#include "netmod/content_length.h"
#include "netmod/http_exchange.h"
#include "netmod/proxy.h"
#include "netmod/transport.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace download {
namespace {

constexpr std::size_t READ_BUFFER_SIZE = 65536;
constexpr int MAX_REDIRECTS = 10;

DownloadError network_request_failed(std::string why) {
  return DownloadError(kind::Msg{text::failed_network_request}, base::boxed(base::TextError(std::move(why))));
}

DownloadResult<> read_local_file(const Url& url, std::uint64_t offset, const DownloadCallback& callback) {
  auto path = url.to_file_path();
  if (!path) return std::unexpected(DownloadError(kind::Msg{fmt::format(text::bogus_file_url, url.redacted())}));
  std::error_code ec;
  // Like a missing resource on the network, so that callers treat both alike.
  if (!std::filesystem::is_regular_file(*path, ec)) return std::unexpected(DownloadError(kind::FileNotFound{}));
  auto file = platform::open_file(*path, platform::OpenMode::Read);
  if (!file)
    return std::unexpected(
        DownloadError(kind::Msg{text::unable_to_open_downloaded_file}, base::boxed(base::IoError(file.error()))));
  if (auto sought = file->seek_to(offset); !sought) return std::unexpected(DownloadError::from_io(sought.error()));
  auto buffer = std::make_unique<std::byte[]>(READ_BUFFER_SIZE);
  for (;;) {
    auto n = file->read(std::span(buffer.get(), READ_BUFFER_SIZE));
    if (!n)
      return std::unexpected(
          DownloadError(kind::Msg{text::unable_to_read_downloaded_file}, base::boxed(base::IoError(n.error()))));
    if (*n == 0) return {};
    if (auto sent = callback(event::DataReceived{std::span<const std::byte>(buffer.get(), *n)}); !sent) return sent;
  }
}

std::string percent_decoded(const std::string& s) {
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, s.c_str(), static_cast<int>(s.size()), &length);
  if (decoded == nullptr) return s;
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return out;
}

bool has_credentials(const Url& url) { return !url.user().empty() || !url.password().empty(); }

// The host as the HTTP library takes it: an IPv6 literal without brackets.
std::string bare_host(const Url& url) {
  const std::string& host = url.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// What two requests must have in common to share a client, and with it a
// connection and a TLS context.
struct ServerKey {
  std::string scheme, host;
  int port;
  std::string proxy;  // the proxy's whole URL; empty for a direct connection
  std::string trust;  // where the trusted certificates come from, read once per client
  auto operator<=>(const ServerKey&) const = default;
};

std::string trust_of(const TransportSettings& settings) {
  if (!settings.ca_file.empty()) return settings.ca_file.string();
  // Otherwise OpenSSL's default paths, which these variables replace.
  return platform::get_env("SSL_CERT_FILE").value_or("") + '\0' + platform::get_env("SSL_CERT_DIR").value_or("");
}

// The clients of every server for the whole run, those not in use: each
// keeps its connection open for the next request to the same server. A
// request borrows one for itself, so that threads never share one.
class KeptClients {
 public:
  std::unique_ptr<httplib::ClientImpl> take(const ServerKey& key) {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key);
    if (it == idle_.end() || it->second.empty()) return nullptr;
    auto client = std::move(it->second.back());
    it->second.pop_back();
    return client;
  }
  void give_back(ServerKey key, std::unique_ptr<httplib::ClientImpl> client) {
    std::lock_guard lock(mutex_);
    idle_[std::move(key)].push_back(std::move(client));
  }

 private:
  std::mutex mutex_;
  std::map<ServerKey, std::vector<std::unique_ptr<httplib::ClientImpl>>> idle_;
};

KeptClients& kept_clients() {
  // Never destroyed: at exit the clients would outlive OpenSSL's own clean-up.
  static KeptClients* const clients = new KeptClients;
  return *clients;
}

// A kept client borrowed for one request, given back when released.
class BorrowedClient {
 public:
  BorrowedClient(ServerKey key, std::unique_ptr<httplib::ClientImpl> client)
      : key_(std::move(key)), client_(std::move(client)) {}
  ~BorrowedClient() {
    if (client_) kept_clients().give_back(std::move(key_), std::move(client_));
  }
  BorrowedClient(BorrowedClient&&) = default;
  BorrowedClient& operator=(BorrowedClient&&) = delete;

  httplib::ClientImpl& operator*() const { return *client_; }

 private:
  ServerKey key_;
  std::unique_ptr<httplib::ClientImpl> client_;
};

// A new client for key's server; the settings of each request are set by
// borrow_client.
std::unique_ptr<httplib::ClientImpl> make_client(const ServerKey& key, const std::optional<Url>& proxy,
                                                 const TransportSettings& settings) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (key.scheme == "https") {
    auto tls = std::make_unique<httplib::SSLClient>(key.host, key.port);
    if (!tls->is_valid()) base::panic("the TLS context of the HTTP client cannot be set up");
    tls->enable_server_certificate_verification(true);
    if (!settings.ca_file.empty()) tls->set_ca_cert_path(settings.ca_file.string());
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>(key.host, key.port);
  }
  client->set_follow_location(false);
  client->set_decompress(false);
  client->set_compress(false);
  client->set_url_encode(false);  // the URL parser already encoded the path
  client->set_keep_alive(true);
  if (proxy) {
    client->set_proxy(bare_host(*proxy), *proxy->port_or_default());
    if (has_credentials(*proxy))
      client->set_proxy_basic_auth(percent_decoded(proxy->user()), percent_decoded(proxy->password()));
  }
  return client;
}

// A client for one request to url, with the proxy chosen for it: the kept
// one of its server when there is one.
DownloadResult<BorrowedClient> borrow_client(const Url& url, const TransportSettings& settings) {
  if (url.host().empty())
    return std::unexpected(network_request_failed(fmt::format(text::url_without_host, url.redacted())));
  if (url.scheme() != "https" && url.scheme() != "http")
    return std::unexpected(network_request_failed(fmt::format(text::unsupported_scheme, url.scheme())));
  auto proxy = proxy_for_url(url);
  // The library speaks plain HTTP to a proxy (CONNECT for https targets).
  if (proxy && (proxy->scheme() != "http" || proxy->host().empty()))
    return std::unexpected(network_request_failed(fmt::format(text::unsupported_proxy, proxy->redacted())));
  ServerKey key{url.scheme(), bare_host(url), url.port_or_default().value_or(0), proxy ? proxy->as_str() : "",
                url.scheme() == "https" ? trust_of(settings) : ""};
  auto client = kept_clients().take(key);
  if (!client) client = make_client(key, proxy, settings);
  client->set_connection_timeout(settings.time_limit);
  client->set_read_timeout(settings.time_limit);
  client->set_write_timeout(settings.time_limit);
  // Empty names send none.
  client->set_basic_auth(percent_decoded(url.user()), percent_decoded(url.password()));
  return BorrowedClient(std::move(key), std::move(client));
}

std::optional<std::string> header_value(const ResponseHead& head, const char* name) {
  auto it = head.headers.find(name);  // the library compares names without case
  if (it == head.headers.end()) return std::nullopt;
  return it->second;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// Sends the response's events to the callback; on success the body has
// been read to its end. Nothing is read of a response that is not used.
DownloadResult<> deliver(HttpExchange& exchange, const ResponseHead& head, std::uint64_t offset,
                         const DownloadCallback& callback) {
  if (offset != 0 && head.status != 206)
    // Appending a whole body after the old bytes would corrupt the file.
    return std::unexpected(DownloadError(kind::Msg{text::range_not_honoured}));
  if (auto value = header_value(head, "Content-Length"))
    if (auto length = parse_content_length(*value))
      if (auto sent = callback(event::ContentLengthReceived{*length + offset}); !sent) return sent;
  exchange.read_body();
  for (auto chunk = exchange.next_chunk(); !chunk.empty(); chunk = exchange.next_chunk())
    if (auto sent = callback(event::DataReceived{chunk}); !sent) return sent;
  if (exchange.error() != httplib::Error::Success)
    return std::unexpected(
        DownloadError(kind::Msg{text::error_reading_socket},
                      base::boxed(base::IoError(std::make_error_code(std::errc::io_error), exchange.error_text()))));
  return {};
}

DownloadResult<Url> redirect_target(const Url& from, const std::string& location) {
  auto target = from.join(location);
  if (!target)
    return std::unexpected(
        network_request_failed(fmt::format(text::invalid_redirect_location, target.error().message())));
  if (from.scheme() == "https" && target->scheme() == "http")
    return std::unexpected(network_request_failed(fmt::format(text::https_to_http_redirect, target->redacted())));
  return std::move(*target);
}

// A redirect's short body is read and dropped, so that its connection stays
// open for the next request; with a long body, or one of unknown length,
// the connection closes instead.
void drop_redirect_body(HttpExchange& exchange, const ResponseHead& head) {
  auto value = header_value(head, "Content-Length");
  auto length = value ? parse_content_length(*value) : std::nullopt;
  if (!length || *length > READ_BUFFER_SIZE) return;
  exchange.read_body();
  while (!exchange.next_chunk().empty()) {
  }
}

// Sends the request over the client's connection. A kept connection that
// the server closed meanwhile fails before any answer: the request is then
// sent once more, over a new one.
const ResponseHead* send(httplib::ClientImpl& client, std::optional<HttpExchange>& exchange, const std::string& target,
                         const httplib::Headers& headers) {
  const bool kept = client.is_socket_open() != 0;
  exchange.emplace(client, target, headers);
  const ResponseHead* head = exchange->head();
  const httplib::Error error = head == nullptr ? exchange->error() : httplib::Error::Success;
  if (!kept || (error != httplib::Error::Read && error != httplib::Error::Write)) return head;
  exchange.emplace(client, target, headers);
  return exchange->head();
}

DownloadResult<> fetch(const Url& start, std::uint64_t offset, const DownloadCallback& callback) {
  const SharedHttpClient& shared = shared_http_client();
  const TransportSettings settings = transport_settings();
  httplib::Headers headers{{"User-Agent", shared.user_agent}, {"Accept", "*/*"}};
  if (offset != 0) headers.emplace("Range", fmt::format("bytes={}-", offset));
  Url url = start;
  for (int redirects = 0;; ++redirects) {
    auto client = borrow_client(url, settings);
    if (!client) return std::unexpected(std::move(client.error()));
    std::optional<HttpExchange> exchange;
    const ResponseHead* head = send(**client, exchange, url.path_and_query(), headers);
    if (head == nullptr) return std::unexpected(network_request_failed(exchange->error_text()));
    if (is_success(head->status)) return deliver(*exchange, *head, offset, callback);
    auto location = header_value(*head, "Location");
    if (!is_redirect(head->status) || !location)
      return std::unexpected(DownloadError(kind::HttpStatus{static_cast<std::uint32_t>(head->status)}));
    if (redirects == MAX_REDIRECTS) return std::unexpected(network_request_failed(text::too_many_redirects));
    auto next = redirect_target(url, *location);
    if (!next) return std::unexpected(std::move(next.error()));
    drop_redirect_body(*exchange, *head);
    url = std::move(*next);
  }
}

}  // namespace

const SharedHttpClient& shared_http_client() {
  static const SharedHttpClient client = [] {
    platform::ignore_broken_pipe_signal();
    return SharedHttpClient{.user_agent = "cpp-httplib/" CPPHTTPLIB_VERSION};
  }();
  return client;
}

DownloadResult<> http_client_download(const Url& url, std::uint64_t offset, const DownloadCallback& callback) {
  if (url.scheme() == "file") return read_local_file(url, offset, callback);
  return fetch(url, offset, callback);
}

}  // namespace download
