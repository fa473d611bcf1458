#pragma once
// The writing side of unpacking: files arrive in pieces from the thread that
// decodes the archive and are written, closed and stamped by one or two
// threads of their own, so that decoding never waits for the disk. The
// bytes on their way are bounded; the files of one folder go to one thread,
// in order.
//
// Nothing here touches a path outside the files it is given, and every
// thread has ended when the writers are released, on every way out.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error_object.h"
#include "platform/file.h"
#include "src/errors.h"

namespace vizadi::dist::component {

// A failed unpack, for the reason given.
Error extracting(base::IoError cause);
Error extracting(std::error_code code);

// A file's bytes, or some of them; the first piece names the file.
struct FilePiece {
  std::filesystem::path path;  // first piece only
  std::uint32_t perms = 0;     // first piece only: the bits to create it with
  std::int64_t mtime = 0;      // last piece only
  std::vector<std::byte> data;
  bool first = false;
  bool last = false;
};

// Writes the pieces of one file after another.
class FileSink {
 public:
  Result<> take(FilePiece& piece);

 private:
  platform::File file_;
  std::filesystem::path path_;
};

class FileWriters {
 public:
  // Starts up to `threads` writers; with none (or none that could start)
  // `send` writes on the caller's thread.
  explicit FileWriters(unsigned threads);
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  // True once a piece failed: what is sent from then on is dropped.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Hands a piece over, once there is room for it.
  void send(FilePiece piece);
  // Waits until everything sent is written, then gives the writers' first
  // failure, else the caller's own `result`; what a writer threw is thrown
  // again.
  Result<> finish(Result<> result);

 private:
  struct Lane {
    std::deque<FilePiece> queue;
    std::condition_variable ready;
    FileSink sink;
    std::thread thread;
  };

  void run(Lane& lane);
  // Under the lock.
  void record(Error error);
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t in_flight_ = 0;
  bool closing_ = false;
  std::atomic<bool> failed_{false};
  std::optional<Error> error_;
  std::exception_ptr thrown_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::size_t current_ = 0;  // the lane of the file being sent
  FileSink own_sink_;        // without lanes
};

// The writers an unpack uses on this machine.
unsigned unpack_writer_threads();

}  // namespace vizadi::dist::component
