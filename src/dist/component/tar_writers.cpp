#include "src/dist/component/tar_writers.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/fs.h"
#include "src/utils/raw.h"

namespace vizadi::dist::component {

namespace fs = std::filesystem;

namespace {

// What may wait to be written: enough to keep the writers busy while the
// decoder runs ahead, little against the archives' sizes.
constexpr std::size_t IN_FLIGHT_BYTES = 8 * 1024 * 1024;
// What a piece costs beyond its bytes, so that empty files count too.
constexpr std::size_t PIECE_OVERHEAD = 256;
constexpr unsigned MAX_WRITERS = 2;

std::size_t cost(const FilePiece& piece) { return piece.data.size() + PIECE_OVERHEAD; }

// A new file at `path`; a regular file an earlier entry left there is
// replaced, anything else stays and fails the open.
Result<platform::File> create_new_file(const fs::path& path, std::uint32_t perms) {
  auto file = platform::open_file(path, platform::OpenMode::CreateNew, perms);
  if (!file && file.error() == std::errc::file_exists) {
    auto meta = platform::symlink_metadata(path);
    if (meta && meta->type == platform::FileType::Regular && platform::remove_file(path))
      file = platform::open_file(path, platform::OpenMode::CreateNew, perms);
  }
  if (!file) return std::unexpected(extracting(file.error()));
  return std::move(*file);
}

}  // namespace

Error extracting(base::IoError cause) { return Error::with_cause(kind::ExtractingPackage{}, std::move(cause)); }
Error extracting(std::error_code code) { return extracting(utils::raw::io_error(code)); }

Result<> FileSink::take(FilePiece& piece) {
  if (piece.first) {
    path_ = std::move(piece.path);
    file_ = TRY(create_new_file(path_, piece.perms));
  }
  if (auto written = file_.write_all(piece.data); !written) return std::unexpected(extracting(written.error()));
  if (!piece.last) return {};
  if (auto closed = file_.close(); !closed) return std::unexpected(extracting(closed.error()));
  if (auto set = platform::set_file_times(path_, piece.mtime); !set) return std::unexpected(extracting(set.error()));
  return {};
}

unsigned unpack_writer_threads() {
  // One core is the decoder's.
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, MAX_WRITERS);
}

FileWriters::FileWriters(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    auto lane = std::make_unique<Lane>();
    try {
      lane->thread = std::thread([this, at = lane.get()] { run(*at); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those started do the work
    }
    lanes_.push_back(std::move(lane));
  }
}

FileWriters::~FileWriters() {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;  // a caller that did not finish has failed
  }
  stop_and_join();
}

void FileWriters::record(Error error) {
  if (!error_ && !thrown_) error_ = std::move(error);
  failed_ = true;
}

void FileWriters::send(FilePiece piece) {
  if (lanes_.empty()) {
    if (failed()) return;
    if (auto taken = own_sink_.take(piece); !taken) record(std::move(taken.error()));
    return;
  }
  // By folder: creating files in one folder from two threads only makes
  // them wait for each other.
  if (piece.first) {
    const std::string_view path = piece.path.native();
    const std::size_t slash = path.rfind(fs::path::preferred_separator);
    current_ = std::hash<std::string_view>{}(path.substr(0, slash == path.npos ? 0 : slash)) % lanes_.size();
  }
  Lane& lane = *lanes_[current_];
  const std::size_t size = cost(piece);
  std::unique_lock lock(mutex_);
  // One piece always goes, whatever its size.
  room_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + size <= IN_FLIGHT_BYTES || failed(); });
  if (failed()) return;
  in_flight_ += size;
  lane.queue.push_back(std::move(piece));
  lane.ready.notify_one();
}

void FileWriters::run(Lane& lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    lane.ready.wait(lock, [&] { return !lane.queue.empty() || closing_; });
    if (lane.queue.empty()) return;
    std::size_t size;
    Result<> taken;
    std::exception_ptr thrown;
    {
      FilePiece piece = std::move(lane.queue.front());
      lane.queue.pop_front();
      size = cost(piece);
      const bool skip = failed();
      lock.unlock();
      try {
        if (!skip) taken = lane.sink.take(piece);
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    lock.lock();
    in_flight_ -= size;
    if (thrown) {
      if (!error_ && !thrown_) thrown_ = thrown;
      failed_ = true;
    }
    if (!taken) record(std::move(taken.error()));
    if (failed())
      room_.notify_all();
    else
      room_.notify_one();
  }
}

void FileWriters::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  for (auto& lane : lanes_) lane->ready.notify_one();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
}

Result<> FileWriters::finish(Result<> result) {
  // What was sent came before the caller's own failure, so it is written
  // first, and its failure wins.
  stop_and_join();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  if (error_) return std::unexpected(std::move(*std::exchange(error_, std::nullopt)));
  return result;
}

}  // namespace vizadi::dist::component
