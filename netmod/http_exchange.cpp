/*
 * Runs one HTTP GET on a worker thread and hands its result to the calling thread through state
 * guarded by one mutex and one condition variable. The worker publishes the response head, then
 * blocks until the caller decides whether the body is wanted. Body bytes then circulate in a fixed
 * set of buffers: the worker fills one, queues it, and the caller borrows it until it asks for the
 * next. A caller slower than the network therefore stalls the worker instead of growing memory.
 * Destruction cancels whatever still runs and joins the worker.
 */
#include "netmod/http_exchange.h"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "download/messages.h"

namespace download {
namespace {

constexpr std::size_t CHUNK_SIZE = 65536;
// Enough to keep the worker reading while the caller writes one chunk.
constexpr std::size_t BUFFERS = 4;
// Pieces are passed on full, for speed, but no byte waits longer than about
// this for its piece to fill: a slow server's data reaches the file anyway.
constexpr std::chrono::milliseconds HAND_OVER_AFTER{100};

const char* describe(httplib::Error error) {
  using E = httplib::Error;
  switch (error) {
    case E::Success: return text::http_success;
    case E::Unknown: return text::http_unknown;
    case E::Connection: return text::http_connection;
    case E::BindIPAddress: return text::http_bind_address;
    case E::Read: return text::http_read;
    case E::Write: return text::http_write;
    case E::ExceedRedirectCount: return text::http_redirects;
    case E::Canceled: return text::http_cancelled;
    case E::SSLConnection: return text::http_tls_connection;
    case E::SSLLoadingCerts: return text::http_tls_certificates;
    case E::SSLServerVerification: return text::http_tls_verification;
    case E::UnsupportedMultipartBoundaryChars: return text::http_multipart;
    case E::Compression: return text::http_compression;
    case E::ConnectionTimeout: return text::http_connect_timeout;
  }
  // Reached for an error value the switch does not list.
  return text::http_unknown;
}

}  // namespace

// The thread starts last because the worker may need the free list at once. From here on a buffer
// index is in at most one place: free_, filling_, ready_ or lent_.
HttpExchange::HttpExchange(httplib::ClientImpl& client, std::string target, httplib::Headers headers)
    : client_(client) {
  for (std::size_t i = 0; i < BUFFERS; ++i) {
    buffers_.push_back(std::make_unique<std::byte[]>(CHUNK_SIZE));
    free_.push_back(i);
  }
  worker_ = std::thread([this, target = std::move(target), headers = std::move(headers)] { run(target, headers); });
}

HttpExchange::~HttpExchange() {
  bool running;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Releases a worker waiting in on_head; one already reading the body is ended by cancelled_
    // instead.
    if (decision_ == Decision::Pending) decision_ = Decision::Stop;
    running = !done_;
  }
  changed_.notify_all();
  // Wakes a worker blocked on a slow peer.
  if (running) client_.stop();
  worker_.join();
}

void HttpExchange::run(const std::string& target, const httplib::Headers& headers) {
  // Stays Unknown if the request throws.
  httplib::Error error = httplib::Error::Unknown;
  try {
    error = client_
                .Get(
                    target, headers, [this](const httplib::Response& r) { return on_head(r); },
                    [this](const char* data, std::size_t length) { return on_body(data, length); })
                .error();
  } catch (...) {
    // Nothing may escape the worker; the caller sees a failed request.
  }
  std::unique_lock lock(mutex_);
  // The last piece is rarely full: 150000 bytes arriving fast give two of 65536 and this one of
  // 18928. It must be queued before done_ is set, or the caller could see the end too early.
  if (filling_ && filling_->size > 0) ready_.push_back(*filling_);
  filling_.reset();
  error_ = error;
  done_ = true;
  changed_.notify_all();
}

bool HttpExchange::on_head(const httplib::Response& response) {
  std::unique_lock lock(mutex_);
  head_ = ResponseHead{response.status, response.headers};
  changed_.notify_all();
  changed_.wait(lock, [&] { return decision_ != Decision::Pending; });
  // False makes the library abandon the request before it reads the body.
  return decision_ == Decision::ReadBody && !cancelled_;
}

bool HttpExchange::take_free_buffer(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return cancelled_ || !free_.empty(); });
  if (cancelled_) return false;
  filling_ = Chunk{free_.back(), 0};
  free_.pop_back();
  return true;
}

void HttpExchange::pass_on_filling() {
  ready_.push_back(*filling_);
  filling_.reset();
  changed_.notify_all();
}

bool HttpExchange::on_body(const char* data, std::size_t length) {
  std::unique_lock lock(mutex_);
  while (length > 0) {
    if (!filling_ && !take_free_buffer(lock)) return false;
    // With 60000 bytes in the buffer and 10000 arriving, 5536 complete it and the other 4464 start
    // the next one.
    std::size_t n = std::min(length, CHUNK_SIZE - filling_->size);
    std::memcpy(buffers_[filling_->buffer].get() + filling_->size, data, n);
    filling_->size += n;
    data += n;
    length -= n;
    if (filling_->size == CHUNK_SIZE) pass_on_filling();
  }
  return !cancelled_;
}

const ResponseHead* HttpExchange::head() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return head_.has_value() || done_; });
  return head_ ? &*head_ : nullptr;
}

void HttpExchange::read_body() {
  {
    std::lock_guard lock(mutex_);
    if (decision_ == Decision::Pending) decision_ = Decision::ReadBody;
  }
  changed_.notify_all();
}

std::span<const std::byte> HttpExchange::next_chunk() {
  std::unique_lock lock(mutex_);
  // Asking for a piece gives back the previous one, before waiting, since the worker may be
  // stalled for want of a buffer.
  if (lent_) {
    free_.push_back(*lent_);
    lent_.reset();
    changed_.notify_all();
  }
  // What has arrived goes on when no full piece comes in time.
  while (!changed_.wait_for(lock, HAND_OVER_AFTER, [&] { return !ready_.empty() || done_; }))
    if (filling_ && filling_->size > 0) pass_on_filling();
  // The queue is drained before the end is reported, so pieces received ahead of a failure are
  // still delivered.
  if (ready_.empty()) return {};
  Chunk chunk = ready_.front();
  ready_.pop_front();
  lent_ = chunk.buffer;
  return {buffers_[chunk.buffer].get(), chunk.size};
}

// Blocks until the worker finishes, so call it once head() has returned null or next_chunk() has
// returned empty. Earlier, the worker may itself be waiting for a decision or a free buffer.
httplib::Error HttpExchange::error() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
  return error_;
}

std::string HttpExchange::error_text() {
  const httplib::Error failed = error();
  std::string out = describe(failed);
  if (failed == httplib::Error::SSLServerVerification)
    if (const auto* tls = dynamic_cast<const httplib::SSLClient*>(&client_))
      out += fmt::format(": {}", X509_verify_cert_error_string(tls->get_openssl_verify_result()));
  return out;
}

}  // namespace download
