/*
 * Fetches a URL into a file by placing a size check and the file write in front of the caller's
 * callback. download_to_path opens the target, either empty or positioned after the bytes of an
 * earlier attempt, and passes seam::fetch the offset and an event handler. Each event goes through
 * the limit, the file and the callback in that order, and the first failure is returned to the
 * fetch. The offset has to agree in three places: the file position, the fetch and the start of
 * the size count.
 */
#include "download/download.h"

#include <fmt/format.h>

#include <memory>

#include "download/curl_error.h"
#include "download/messages.h"
#include "download/seam.h"
#include "platform/file.h"

namespace download {
namespace {

constexpr std::size_t REPLAY_BUFFER_SIZE = 32768;

DownloadError io_failure(const char* text, std::error_code code) {
  return DownloadError(kind::Msg{text}, base::boxed(base::IoError(code)));
}

// Sends ResumingPartialDownload and every byte of the partial file; returns
// how many bytes it holds.
DownloadResult<std::uint64_t> replay_partial(platform::File& partial, const DownloadCallback& callback) {
  if (auto sent = callback(event::ResumingPartialDownload{}); !sent) return std::unexpected(std::move(sent.error()));
  auto buffer = std::make_unique<std::byte[]>(REPLAY_BUFFER_SIZE);
  std::uint64_t total = 0;
  for (;;) {
    auto n = partial.read(std::span(buffer.get(), REPLAY_BUFFER_SIZE));
    if (!n) return std::unexpected(DownloadError::from_io(n.error()));
    if (*n == 0) return total;
    total += *n;
    if (auto sent = callback(event::DataReceived{std::span<const std::byte>(buffer.get(), *n)}); !sent)
      return std::unexpected(std::move(sent.error()));
  }
}

// Opens the target for a resumed download, positioned at its end; returns
// the resume offset along with it.
DownloadResult<std::pair<platform::File, std::uint64_t>> open_for_resume(const std::filesystem::path& path,
                                                                         const DownloadCallback& callback) {
  std::uint64_t offset = 0;
  bool found = false;
  if (auto partial = platform::open_file(path, platform::OpenMode::Read)) {
    found = true;
    if (callback) {
      auto replayed = replay_partial(*partial, callback);
      if (!replayed) return std::unexpected(std::move(replayed.error()));
      offset = *replayed;
    } else {
      auto size = partial->size();
      if (!size) return std::unexpected(DownloadError::from_io(size.error()));
      offset = *size;
    }
  }
  // A partial file that cannot be read makes this a fresh download from
  // offset 0: its bytes must not stay in front of the new ones.
  auto file = platform::open_file(path, found ? platform::OpenMode::WriteCreate : platform::OpenMode::WriteTruncate);
  if (!file) return std::unexpected(io_failure(text::error_opening_file, file.error()));
  // An existing file is opened with its contents kept, so without this seek the new bytes would
  // overwrite its beginning.
  if (found)
    if (auto end = file->seek_to_end(); !end) return std::unexpected(DownloadError::from_io(end.error()));
  return std::pair(std::move(*file), offset);
}

// A write may take only part of the data: if 6 of 10 bytes are taken, the loop goes on with the
// other 4. A write of 0 bytes counts as an error, as the loop would otherwise never end.
DownloadResult<> write_chunk(platform::File& file, std::span<const std::byte> data) {
  while (!data.empty()) {
    auto n = file.write(data);
    if (!n) return std::unexpected(io_failure(text::unable_to_write, n.error()));
    if (*n == 0)
      return std::unexpected(DownloadError(
          kind::Msg{text::unable_to_write},
          base::boxed(base::IoError(std::make_error_code(std::errc::io_error), text::failed_to_write_whole_buffer))));
    data = data.subspan(*n);
  }
  return {};
}

// The size of the target file, checked against its limit before any byte
// that would pass it is written.
class SizeLimit {
 public:
  SizeLimit(std::optional<std::uint64_t> max_size, std::uint64_t offset) : max_size_(max_size), size_(offset) {}

  // With a limit of 100 and an offset of 60, a chunk of 40 passes and one more byte fails. A
  // declared length is compared but not added to size_, since its bytes are counted when they
  // arrive.
  DownloadResult<> check(const DownloadEvent& event) {
    if (!max_size_) return {};
    std::uint64_t grows_to = size_;
    if (const auto* length = std::get_if<event::ContentLengthReceived>(&event)) grows_to = length->length;
    if (const auto* data = std::get_if<event::DataReceived>(&event)) grows_to = size_ += data->data.size();
    if (grows_to <= *max_size_) return {};
    return std::unexpected(DownloadError(kind::Msg{fmt::format(text::larger_than_limit, *max_size_)}));
  }

 private:
  std::optional<std::uint64_t> max_size_;
  std::uint64_t size_;
};

DownloadResult<> write_download_event(platform::File& file, const DownloadCallback& callback,
                                      const DownloadEvent& event) {
  if (const auto* data = std::get_if<event::DataReceived>(&event))
    if (auto written = write_chunk(file, data->data); !written) return written;
  if (callback) return callback(event);
  return {};
}

}  // namespace

DownloadResult<> download_to_path(DownloadBackend backend, const Url& url, const std::filesystem::path& path,
                                  bool resume, const DownloadCallback& callback,
                                  std::optional<std::uint64_t> max_size) {
  platform::File file;
  std::uint64_t offset = 0;
  if (resume) {
    auto opened = open_for_resume(path, callback);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::tie(file, offset) = std::move(*opened);
  } else {
    // Truncated, so that a shorter download leaves no old tail behind.
    auto created = platform::open_file(path, platform::OpenMode::WriteTruncate);
    if (!created) return std::unexpected(io_failure(text::error_creating_file, created.error()));
    file = std::move(*created);
  }

  SizeLimit limit(max_size, offset);
  // The handler refers to locals of this call and must not be used after it returns.
  DownloadCallback write_event = [&](const DownloadEvent& event) -> DownloadResult<> {
    if (auto allowed = limit.check(event); !allowed) return allowed;
    return write_download_event(file, callback, event);
  };
  // A failed fetch returns before the sync and does not remove the file.
  if (auto fetched = seam::fetch(backend, url, offset, write_event); !fetched) return fetched;
  if (auto synced = file.sync(); !synced) return std::unexpected(io_failure(text::unable_to_sync, synced.error()));
  return {};
}

// The text range_not_honoured is enough by itself, while error_during_download covers other
// failures too and needs a CurlError with code 33 as its cause. A null cause gives false there,
// and so does any status other than 416.
bool is_refused_resume(const DownloadErrorKind& kind, const base::ErrorObject* cause) {
  if (const auto* status = kind.get<kind::HttpStatus>()) return status->code == 416;
  if (const auto* msg = kind.get<kind::Msg>())
    return msg->text == text::range_not_honoured ||
           (msg->text == text::error_during_download && is_curl_range_error(cause));
  return false;
}

}  // namespace download
