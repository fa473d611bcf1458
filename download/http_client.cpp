/*
 * Downloads through cpp-httplib, or straight from disk for file URLs. A network fetch builds a new
 * client for each hop, looks at the response head, and then delivers the body, follows a redirect
 * or fails. Redirects are followed here and not in the library, so that the hop count, the ban on
 * going from https to http and the choice of proxy apply at each step. Data reaches the caller
 * through callback events, and an error the callback returns ends the download unchanged.
 */
#include "download/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <httplib.h>

#include <memory>
#include <optional>

#include "download/content_length.h"
#include "download/http_exchange.h"
#include "download/messages.h"
#include "download/panic.h"
#include "download/proxy.h"
#include "download/transport.h"
#include "platform/file.h"
#include "platform/signals.h"

namespace download {
namespace {

constexpr std::size_t kReadBufferSize = 65536;
constexpr int kMaxRedirects = 10;

DownloadError network_request_failed(std::string why) {
  return DownloadError(kind::Msg{text::failed_network_request}, boxed(TextError(std::move(why))));
}

// Sends no ContentLengthReceived, so a caller's size limit acts on the data events alone.
DownloadResult<> read_local_file(const Url& url, std::uint64_t offset, const DownloadCallback& callback) {
  auto path = url.to_file_path();
  if (!path) return std::unexpected(DownloadError(kind::Msg{fmt::format(text::bogus_file_url, url.redacted())}));
  std::error_code ec;
  // Like a missing resource on the network, so that callers treat both alike.
  if (!std::filesystem::is_regular_file(*path, ec)) return std::unexpected(DownloadError(kind::FileNotFound{}));
  auto file = platform::open_file(*path, platform::OpenMode::Read);
  if (!file)
    return std::unexpected(DownloadError(kind::Msg{text::unable_to_open_downloaded_file}, boxed(IoError(file.error()))));
  // Starting at the offset gives a resumed file URL the same meaning as a range request.
  if (auto sought = file->seek_to(offset); !sought) return std::unexpected(DownloadError::from_io(sought.error()));
  auto buffer = std::make_unique<std::byte[]>(kReadBufferSize);
  for (;;) {
    auto n = file->read(std::span(buffer.get(), kReadBufferSize));
    if (!n)
      return std::unexpected(DownloadError(kind::Msg{text::unable_to_read_downloaded_file}, boxed(IoError(n.error()))));
    if (*n == 0) return {};
    if (auto sent = callback(event::DataReceived{std::span<const std::byte>(buffer.get(), *n)}); !sent) return sent;
  }
}

// User names and passwords are stored encoded in the URL but must be sent plain: "p%40ss" becomes
// "p@ss". If decoding fails, the text is used as it is.
std::string percent_decoded(const std::string& s) {
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, s.c_str(), static_cast<int>(s.size()), &length);
  if (decoded == nullptr) return s;
  // The length comes from libcurl because a decoded %00 would end a C string early.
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

// A client for one request to url, with the proxy chosen for it.
DownloadResult<std::unique_ptr<httplib::ClientImpl>> client_for(const Url& url, const TransportSettings& settings) {
  // Error texts use the redacted URL, which can be shown without giving away the password.
  if (url.host().empty()) return std::unexpected(network_request_failed(fmt::format(text::url_without_host, url.redacted())));
  int port = url.port_or_default().value_or(0);
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.scheme() == "https") {
    auto tls = std::make_unique<httplib::SSLClient>(bare_host(url), port);
    if (!tls->is_valid()) panic("the TLS context of the HTTP client cannot be set up");
    tls->enable_server_certificate_verification(true);
    if (!settings.ca_file.empty()) tls->set_ca_cert_path(settings.ca_file.string());
    client = std::move(tls);
  } else if (url.scheme() == "http") {
    client = std::make_unique<httplib::ClientImpl>(bare_host(url), port);
  } else {
    return std::unexpected(network_request_failed(fmt::format(text::unsupported_scheme, url.scheme())));
  }
  client->set_connection_timeout(settings.time_limit);
  client->set_read_timeout(settings.time_limit);
  client->set_write_timeout(settings.time_limit);
  // Redirects must come back as ordinary responses for fetch() to judge them.
  client->set_follow_location(false);
  // Bytes are kept as the server sent them, so Content-Length, resume offsets and the size of the
  // file all count the same thing.
  client->set_decompress(false);
  client->set_compress(false);
  client->set_url_encode(false);  // the URL parser already encoded the path
  // The client serves a single request, so there is nothing to keep the connection open for.
  client->set_keep_alive(false);
  // Credentials come from this hop's own URL, not from the one the download started with.
  if (has_credentials(url)) client->set_basic_auth(percent_decoded(url.user()), percent_decoded(url.password()));

  if (auto proxy = proxy_for_url(url)) {
    // The library speaks plain HTTP to a proxy (CONNECT for https targets).
    if (proxy->scheme() != "http" || proxy->host().empty())
      return std::unexpected(network_request_failed(fmt::format(text::unsupported_proxy, proxy->redacted())));
    client->set_proxy(bare_host(*proxy), *proxy->port_or_default());
    if (has_credentials(*proxy))
      client->set_proxy_basic_auth(percent_decoded(proxy->user()), percent_decoded(proxy->password()));
  }
  return client;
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
  // Must come before any event is sent: a 200 answer to a range request holds the file from its
  // first byte.
  if (offset != 0 && head.status != 206)
    // Appending a whole body after the old bytes would corrupt the file.
    return std::unexpected(DownloadError(kind::Msg{text::range_not_honoured}));
  // For a 206 the header counts just the remaining part: offset 1000 and length 500 report 1500. A
  // missing or unparsable header sends no event and the download goes on.
  if (auto value = header_value(head, "Content-Length"))
    if (auto length = parse_content_length(*value))
      if (auto sent = callback(event::ContentLengthReceived{*length + offset}); !sent) return sent;
  exchange.read_body();
  for (auto chunk = exchange.next_chunk(); !chunk.empty(); chunk = exchange.next_chunk())
    if (auto sent = callback(event::DataReceived{chunk}); !sent) return sent;
  // An empty chunk ends the loop both at the end of the body and on a broken connection; this
  // check tells them apart. Chunks delivered before the break stay with the callback.
  if (exchange.error() != httplib::Error::Success)
    return std::unexpected(DownloadError(kind::Msg{text::error_reading_socket},
                                         boxed(IoError(std::make_error_code(std::errc::io_error), exchange.error_text()))));
  return {};
}

// Joining to the current URL lets Location be relative. The check on schemes needs the joined
// result, since a relative target takes its scheme from the URL it came from.
DownloadResult<Url> redirect_target(const Url& from, const std::string& location) {
  auto target = from.join(location);
  if (!target) return std::unexpected(network_request_failed(fmt::format(text::invalid_redirect_location, target.error().message())));
  if (from.scheme() == "https" && target->scheme() == "http")
    return std::unexpected(network_request_failed(fmt::format(text::https_to_http_redirect, target->redacted())));
  return std::move(*target);
}

DownloadResult<> fetch(const Url& start, std::uint64_t offset, const DownloadCallback& callback) {
  const SharedHttpClient& shared = shared_http_client();
  const TransportSettings settings = transport_settings();
  // The same headers go out on each hop, so a Range request survives redirects.
  httplib::Headers headers{{"User-Agent", shared.user_agent}, {"Accept", "*/*"}};
  // For offset 500 this is "bytes=500-", from there to the end. A fresh download sends no Range,
  // and deliver() then accepts any 2xx status.
  if (offset != 0) headers.emplace("Range", fmt::format("bytes={}-", offset));
  Url url = start;
  for (int redirects = 0;; ++redirects) {
    auto client = client_for(url, settings);
    if (!client) return std::unexpected(std::move(client.error()));
    HttpExchange exchange(std::move(*client), url.path_and_query(), headers);
    const ResponseHead* head = exchange.head();
    // No head means that the request failed before a response arrived, so there is no status to
    // report.
    if (head == nullptr) return std::unexpected(network_request_failed(exchange.error_text()));
    if (is_success(head->status)) return deliver(exchange, *head, offset, callback);
    auto location = header_value(*head, "Location");
    // A redirect status without a Location cannot be followed and is reported like 404 or 500. A
    // 416 also leaves here, and is_refused_resume() recognises it by its code.
    if (!is_redirect(head->status) || !location)
      return std::unexpected(DownloadError(kind::HttpStatus{static_cast<std::uint32_t>(head->status)}));
    // The count starts at 0, so ten redirects are followed and the eleventh response fails if it
    // redirects again.
    if (redirects == kMaxRedirects) return std::unexpected(network_request_failed(text::too_many_redirects));
    auto next = redirect_target(url, *location);
    if (!next) return std::unexpected(std::move(next.error()));
    url = std::move(*next);
  }
}

}  // namespace

// The static is set up once, even when threads race to the first call. Ignoring the signal makes a
// write to a closed connection return an error instead of ending the process, so fetch() calls
// this before it opens any connection.
const SharedHttpClient& shared_http_client() {
  static const SharedHttpClient client = [] {
    platform::ignore_broken_pipe_signal();
    return SharedHttpClient{.user_agent = "cpp-httplib/" CPPHTTPLIB_VERSION};
  }();
  return client;
}

DownloadResult<> http_client_download(const Url& url, std::uint64_t offset, const DownloadCallback& callback) {
  // File URLs are handled apart because client_for() accepts just http and https. A redirect to a
  // file URL therefore fails as an unsupported scheme or for want of a host, and never reads the
  // disk.
  if (url.scheme() == "file") return read_local_file(url, offset, callback);
  return fetch(url, offset, callback);
}

}  // namespace download
