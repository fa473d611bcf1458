#pragma once
// File-system helpers: each performs one operation and reports its failure
// as an Error of a fixed kind that quotes the file's role label and path,
// with the operating-system error as the cause. Labels are static texts
// ("settings", "component", "update hash", ...).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/url.h"
#include "platform/fs.h"
#include "src/errors.h"
#include "src/notifications.h"

namespace vizadi::utils {

using DirEntry = platform::DirEntry;

// False for an existing directory (links followed), without a notification;
// otherwise announces CreatingDirectory, creates it with its missing parents
// and returns true.
Result<bool> ensure_dir_exists(const char* label, const std::filesystem::path& path, const UtilsNotifyHandler& notify);
// The whole file, which must be UTF-8.
Result<std::string> read_file(const char* label, const std::filesystem::path& path);
// The start of a regular file (links followed): at most `limit` bytes, and
// whether that is all of it. It is opened so that anything else (a FIFO, a
// device, a directory) fails at once, ReadingFile caused by "not a regular
// file", and never blocks or floods the read.
struct FileStart {
  std::string bytes;
  bool whole;
  platform::Metadata metadata;  // of the file that was read
};
Result<FileStart> read_regular_file_start(const char* label, const std::filesystem::path& path, std::size_t limit);
// A whole regular file as read_regular_file_start opens it, which must be
// UTF-8; one longer than `limit` bytes is Msg "<label> file '<path>' is
// larger than <limit>".
Result<std::string> read_regular_file(const char* label, const std::filesystem::path& path, std::size_t limit);
// The whole file, whatever its bytes.
Result<std::string> read_file_bytes(const char* label, const std::filesystem::path& path);
// Replaces the whole file: the old text stays unless the new one is
// complete and flushed to the disk. The new text is made beside the file,
// or in `temp_dir` when given (on the same file system).
Result<> write_file(const char* label, const std::filesystem::path& path, std::string_view text,
                    const std::filesystem::path& temp_dir = {});
Result<> remove_file(const char* label, const std::filesystem::path& path);
// Moves a file or directory, replacing an existing destination file.
Result<> rename_path(const char* label, const std::filesystem::path& src, const std::filesystem::path& dest);
// The listing in the operating system's order.
Result<std::vector<DirEntry>> read_dir_entries(const char* label, const std::filesystem::path& path);
// NotADirectory unless the path is an existing directory (links followed).
Result<> assert_is_directory(const std::filesystem::path& path);
// NotAFile unless the path exists (links followed) and is not a directory.
Result<> assert_is_file(const std::filesystem::path& path);
// The path's metadata can be read, links followed.
bool path_exists(const std::filesystem::path& path);
Result<std::filesystem::path> get_current_dir();
// USERPROFILE when set (even empty), else the user's profile directory.
std::optional<std::filesystem::path> user_home_dir();
// The canonical form (links resolved); when there is none, announces
// NoCanonicalPath and returns the path unchanged.
std::filesystem::path canonical_path_or_self(const std::filesystem::path& path, const UtilsNotifyHandler& notify);
// The text under which the settings key a directory override: the canonical
// form of an existing path, else the path's own text.
std::string path_to_override_key(const std::filesystem::path& path, const NotifyHandler& notify);
// Msg "failed to parse url: <text>" (without user name and password), with
// the parser's error as cause.
Result<download::Url> parse_url(std::string_view text);

}  // namespace vizadi::utils
