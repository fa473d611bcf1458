/*
 * Puts labelled errors around platform file operations. Most functions pass a platform result to
 * `labelled`, which calls the given lambda for the error kind only on failure. Text reads go
 * through a shared UTF-8 check, and the bounded reads share one routine that opens the file,
 * inspects it and then reads up to a limit.
 */
#include "src/utils/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "download/download.h"
#include "platform/env.h"
#include "platform/file.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"

namespace vizadi::utils {
namespace {

namespace fs = std::filesystem;

using raw::labelled;

platform::FsResult<std::string> read_whole(const fs::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  std::string text;
  std::byte buf[64 * 1024];
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(n.error());
    // A read of zero bytes is the end of the file; shorter reads than the buffer merely continue
    // the loop.
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// The ReadingFile error caused by `code`, shown as `text` when there is one.
Error reading_error(const char* label, const fs::path& path, std::errc code, std::string text = {}) {
  return Error::with_cause(kind::ReadingFile{label, path}, base::IoError(std::make_error_code(code), std::move(text)));
}

// Takes the text by value so that callers can move it in and get the same string back once it
// passes.
Result<std::string> checked_utf8(const char* label, const fs::path& path, std::string text) {
  if (!is_valid_utf8(text))
    return std::unexpected(
        reading_error(label, path, std::errc::illegal_byte_sequence, "stream did not contain valid UTF-8"));
  return text;
}

// "16 MiB", "64 KiB", or the bytes.
std::string size_text(std::size_t bytes) {
  // The largest unit that divides evenly wins, so nothing is rounded: 4096 gives "4 KiB", but 1536
  // gives "1536 bytes".
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

platform::FsResult<FileStart> read_start(const fs::path& path, std::size_t limit) {
  auto file = platform::open_file(path, platform::OpenMode::ReadAtOnce);
  if (!file) return std::unexpected(file.error());
  // Asked of the open file rather than the path, so the type and size belong to what is read even
  // if the path is replaced meanwhile.
  auto meta = file->metadata();
  if (!meta) return std::unexpected(meta.error());
  FileStart start{{}, false, *meta};
  // Nothing is read from other types; the caller turns the returned metadata into the fitting
  // error.
  if (meta->type != platform::FileType::Regular) return start;
  // The size is only a first guess. The extra byte leaves room for the read that finds the end: a
  // 10-byte file gets 11 bytes, filled by 10 and then 0.
  start.bytes.resize(std::min<std::uint64_t>(meta->size, limit) + 1);
  std::size_t filled = 0;
  // One byte past the limit tells a longer file from one of exactly `limit`.
  while (filled <= limit) {
    // Reached when the file holds more than its metadata said. The buffer is never empty, so
    // doubling makes progress, and it stops at `limit` + 1.
    if (filled == start.bytes.size()) start.bytes.resize(std::min(limit + 1, 2 * filled));
    auto n = file->read(std::as_writable_bytes(std::span(start.bytes).subspan(filled)));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  // With a limit of 4, a 5-byte file fills 5 bytes: `whole` is false and the next line drops the
  // fifth. A 4-byte file stays whole.
  start.whole = filled <= limit;
  start.bytes.resize(std::min(filled, limit));
  return start;
}

}  // namespace

Result<FileStart> read_regular_file_start(const char* label, const fs::path& path, std::size_t limit) {
  auto start = TRY(labelled(read_start(path, limit), [&] { return kind::ReadingFile{label, path}; }));
  // A directory has its own error code and no text of ours; the other types share one code with an
  // explicit text.
  if (start.metadata.type == platform::FileType::Directory)
    return std::unexpected(reading_error(label, path, std::errc::is_a_directory));
  if (start.metadata.type != platform::FileType::Regular)
    return std::unexpected(reading_error(label, path, std::errc::invalid_argument, "not a regular file"));
  return start;
}

Result<std::string> read_regular_file(const char* label, const fs::path& path, std::size_t limit) {
  // The length is judged before the encoding, because a cut at `limit` could split a character and
  // make valid text look invalid.
  auto start = TRY(read_regular_file_start(label, path, limit));
  if (!start.whole)
    return std::unexpected(
        Error(kind::Msg{fmt::format("{} file '{}' is larger than {}", label, path_text(path), size_text(limit))}));
  return checked_utf8(label, path, std::move(start.bytes));
}

Result<bool> ensure_dir_exists(const char* label, const fs::path& path, const UtilsNotifyHandler& notify) {
  // Something that exists but is no directory also gets past this test, and is left to the
  // creation call to accept or refuse.
  if (raw::is_directory(path)) return false;
  notify(utils_notification::CreatingDirectory{label, path});
  TRY(labelled(platform::create_dir_all(path), [&] { return kind::CreatingDirectory{label, path}; }));
  return true;
}

Result<std::string> read_file_bytes(const char* label, const fs::path& path) {
  return labelled(read_whole(path), [&] { return kind::ReadingFile{label, path}; });
}

Result<std::string> read_file(const char* label, const fs::path& path) {
  // Unreadable files and invalid UTF-8 both come out as ReadingFile with the same label and path;
  // only the cause differs.
  return checked_utf8(label, path, TRY(read_file_bytes(label, path)));
}

Result<> write_file(const char* label, const fs::path& path, std::string_view text, const fs::path& temp_dir) {
  // The bytes are viewed in place, not copied, so `text` must stay valid until the write returns.
  return labelled(platform::write_file_atomically(path, std::as_bytes(std::span(text)), temp_dir), [&] {
    return kind::WritingFile{label, path};
  });
}

Result<> remove_file(const char* label, const fs::path& path) {
  return labelled(platform::remove_file(path), [&] { return kind::RemovingFile{label, path}; });
}

Result<> rename_path(const char* label, const fs::path& src, const fs::path& dest) {
  return labelled(platform::rename_replace(src, dest), [&] { return kind::RenamingFile{label, src, dest}; });
}

Result<std::vector<DirEntry>> read_dir_entries(const char* label, const fs::path& path) {
  return labelled(platform::read_dir(path), [&] { return kind::ReadingDirectory{label, path}; });
}

Result<> assert_is_directory(const fs::path& path) {
  if (!raw::is_directory(path)) return std::unexpected(Error(kind::NotADirectory{path}));
  return {};
}

Result<> assert_is_file(const fs::path& path) {
  if (!raw::is_file(path)) return std::unexpected(Error(kind::NotAFile{path}));
  return {};
}

// Any failure to read the metadata counts as absence, so a link whose target is gone does not
// exist here.
bool path_exists(const fs::path& path) { return platform::metadata(path).has_value(); }

Result<fs::path> get_current_dir() {
  return labelled(platform::current_dir(), [] { return kind::LocatingWorkingDir{}; });
}

std::optional<fs::path> user_home_dir() { return platform::user_home_dir(); }

fs::path canonical_path_or_self(const fs::path& path, const UtilsNotifyHandler& notify) {
  if (auto canonical = platform::canonical(path)) return std::move(*canonical);
  notify(utils_notification::NoCanonicalPath{path});
  return path;
}

std::string path_to_override_key(const fs::path& path, const NotifyHandler& notify) {
  // Testing first keeps a path that does not exist from being announced as NoCanonicalPath.
  if (!path_exists(path)) return path_text(path);
  return path_text(canonical_path_or_self(path, lift_utils_notification_ref(notify)));
}

Result<download::Url> parse_url(std::string_view text) {
  // Without its module no URL can be read: that, not the URL, failed.
  if (auto loaded = download::load_network_module(); !loaded) return std::unexpected(Error(std::move(loaded.error())));
  // On failure there is no Url object to redact, so the message is built from the raw text by
  // redacted_url_text.
  auto url = download::Url::parse(text);
  if (!url)
    return std::unexpected(Error::with_cause(kind::Msg{"failed to parse url: " + download::redacted_url_text(text)},
                                             std::move(url.error())));
  return std::move(*url);
}

}  // namespace vizadi::utils
