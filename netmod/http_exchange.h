#pragma once
// One GET request over the HTTP library, run on a worker thread so that
// network reads overlap the caller's handling of each chunk. The calling
// thread sees the head and the body chunks in order and decides, after the
// head, whether the body is read at all.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace download {

struct ResponseHead {
  int status = 0;
  httplib::Headers headers;
};

class HttpExchange {
 public:
  // Starts sending at once, over the client's connection (kept open after a
  // body read to its end), which it borrows for its lifetime.
  HttpExchange(httplib::ClientImpl& client, std::string target, httplib::Headers headers);
  // Stops a transfer still running (closing the connection) and waits for
  // the worker.
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Waits for the response head; none when the request failed before one
  // arrived (error() says why). The body is read only after read_body().
  const ResponseHead* head();
  void read_body();
  // The next piece of the body (at most 65536 bytes, and what has arrived
  // when 100 ms pass without a full one), valid until the next call; empty
  // at the end of the body, whose outcome error() tells.
  std::span<const std::byte> next_chunk();
  // Success when the request and its body completed.
  httplib::Error error();
  // error() as a readable text, with the reason the server's certificate was
  // refused when that is what failed.
  std::string error_text();

 private:
  struct Chunk {
    std::size_t buffer;
    std::size_t size;
  };
  enum class Decision { Pending, ReadBody, Stop };

  void run(const std::string& target, const httplib::Headers& headers);
  bool on_head(const httplib::Response& response);
  bool on_body(const char* data, std::size_t length);
  // With the lock held: waits for a free buffer to fill; false once cancelled.
  bool take_free_buffer(std::unique_lock<std::mutex>& lock);
  // With the lock held: hands the buffer being filled over to the caller.
  void pass_on_filling();

  httplib::ClientImpl& client_;
  std::vector<std::unique_ptr<std::byte[]>> buffers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ResponseHead> head_;
  Decision decision_ = Decision::Pending;
  std::vector<std::size_t> free_;
  std::deque<Chunk> ready_;
  std::optional<std::size_t> lent_;  // the caller's
  bool done_ = false;
  bool cancelled_ = false;
  httplib::Error error_ = httplib::Error::Success;

  std::optional<Chunk> filling_;  // the worker fills it; a caller kept waiting takes it

  std::thread worker_;
};

}  // namespace download
