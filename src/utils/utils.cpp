#include "src/utils/utils.h"

#include <cerrno>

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
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buf), *n);
  }
}

}  // namespace

Result<bool> ensure_dir_exists(const char* label, const fs::path& path, const UtilsNotifyHandler& notify) {
  if (raw::is_directory(path)) return false;
  notify(utils_notification::CreatingDirectory{label, path});
  TRY(labelled(platform::create_dir_all(path), [&] { return kind::CreatingDirectory{label, path}; }));
  return true;
}

Result<std::string> read_file_bytes(const char* label, const fs::path& path) {
  return labelled(read_whole(path), [&] { return kind::ReadingFile{label, path}; });
}

Result<std::string> read_file(const char* label, const fs::path& path) {
  auto kind = [&] { return kind::ReadingFile{label, path}; };
  auto text = TRY(read_file_bytes(label, path));
  if (!is_valid_utf8(text))
    return std::unexpected(Error::with_cause(
        kind(), download::IoError(std::make_error_code(std::errc::illegal_byte_sequence),
                                  "stream did not contain valid UTF-8")));
  return text;
}

Result<> write_file(const char* label, const fs::path& path, std::string_view text, const fs::path& temp_dir) {
  return labelled(platform::write_file_atomically(path, std::as_bytes(std::span(text)), temp_dir),
                  [&] { return kind::WritingFile{label, path}; });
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

bool path_exists(const fs::path& path) { return platform::metadata(path).has_value(); }

Result<fs::path> get_current_dir() {
  return labelled(platform::current_dir(), [] { return kind::LocatingWorkingDir{}; });
}

std::optional<fs::path> user_home_dir() { return platform::user_home_dir(); }

std::optional<std::string> text_env(const char* name) {
  auto value = platform::get_env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

fs::path canonical_path_or_self(const fs::path& path, const UtilsNotifyHandler& notify) {
  if (auto canonical = platform::canonical(path)) return std::move(*canonical);
  notify(utils_notification::NoCanonicalPath{path});
  return path;
}

std::string path_to_override_key(const fs::path& path, const NotifyHandler& notify) {
  if (!path_exists(path)) return path_text(path);
  return path_text(canonical_path_or_self(path, lift_utils_notification_ref(notify)));
}

Result<download::Url> parse_url(std::string_view text) {
  auto url = download::Url::parse(text);
  if (!url)
    return std::unexpected(
        Error::with_cause(kind::Msg{"failed to parse url: " + std::string(text)}, std::move(url.error())));
  return std::move(*url);
}

}  // namespace vizadi::utils
