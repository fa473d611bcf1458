#pragma once
// Paths and directories. Stands in for GetFileInformationByHandle on a path
// opened with backup semantics (links followed) or as the reparse point
// itself (not followed), MoveFileExW with MOVEFILE_REPLACE_EXISTING,
// CopyFileExW, CreateHardLinkW, directory junctions,
// GetFinalPathNameByHandleW, CreateDirectoryW, DeleteFileW, RemoveDirectoryW
// and FindFirstFileW/FindNextFileW. Failures are operating-system error codes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace platform {

template <class T = void>
using FsResult = std::expected<T, std::error_code>;

// A link is a symbolic link (a junction stands for one to a directory).
enum class FileType { Regular, Directory, Link, Other };

struct Metadata {
  FileType type;
  std::uint32_t permissions;  // the mode bits 07777
  std::uint64_t size;
  // Identity of the file: equal for two names of one file.
  std::uint64_t device;
  std::uint64_t inode;
  // The owner's user id (stands in for the owner SID of GetSecurityInfo).
  std::uint32_t owner;
};

// The owner is the user this process runs as, or the administrator (root),
// who could change anything anyway.
bool owned_by_user_or_admin(const Metadata& metadata);

// One entry of a listing; `type` is that of the entry itself (not followed).
struct DirEntry {
  std::filesystem::path name;
  std::filesystem::path path;
  FileType type;
};

// Links followed.
FsResult<Metadata> metadata(const std::filesystem::path& path);
// The path itself, not followed.
FsResult<Metadata> symlink_metadata(const std::filesystem::path& path);
// The path itself is a link; false when its metadata cannot be read.
bool is_link(const std::filesystem::path& path);
// A regular file (links followed) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// One directory; its parent must exist and the path must not.
FsResult<> create_dir(const std::filesystem::path& path);
// The directory and its missing parents; an existing directory (links
// followed) is success.
FsResult<> create_dir_all(const std::filesystem::path& path);
FsResult<> remove_file(const std::filesystem::path& path);
// An empty directory.
FsResult<> remove_dir(const std::filesystem::path& path);
// Moves a file or directory, replacing an existing destination file.
FsResult<> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Content and permission bits (execute bits survive); a source link is
// followed; an existing destination file is replaced.
FsResult<> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);
// `link` becomes a second name of `target`.
FsResult<> hard_link(const std::filesystem::path& target, const std::filesystem::path& link);
// Makes `link` a junction: a symbolic link to the directory `target`.
FsResult<> symlink_dir(const std::filesystem::path& target, const std::filesystem::path& link);
// Stands in for SetFileAttributesW / SetFileTime: the mode bits 0777 of a
// file, and its last-write and last-access times (seconds since the epoch).
// A link at `path` is not followed.
FsResult<> set_permissions(const std::filesystem::path& path, std::uint32_t mode);
FsResult<> set_file_times(const std::filesystem::path& path, std::int64_t seconds);
// What a link points to, as it is written (relative to the link's folder
// unless absolute). Stands in for the reparse data of a symbolic link.
FsResult<std::filesystem::path> read_link(const std::filesystem::path& path);
// Links resolved, absolute, without "." and "..".
FsResult<std::filesystem::path> canonical(const std::filesystem::path& path);
// The entries in the order the operating system gives, without "." and "..".
FsResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& path);

// Whole-file replacement: the bytes go to a new file beside the target (or
// in `temp_dir`, on the same file system), which is flushed to the disk and
// renamed over the target, so the target holds either its old or its new
// content. A link as target is written through; an existing target keeps
// its permission bits.
FsResult<> write_file_atomically(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                 const std::filesystem::path& temp_dir = {});
// `link` becomes a second name of `target`, replacing an existing file
// `link` in one step: a failure leaves the old `link` in place.
FsResult<> hard_link_replacing(const std::filesystem::path& target, const std::filesystem::path& link);
// `to` becomes a copy of `from` with the mode bits 0777 of `mode`, flushed
// to the disk, replacing an existing `to` in one step: a failure leaves the
// old `to` in place.
FsResult<> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::uint32_t mode);

}  // namespace platform
