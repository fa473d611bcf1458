/*
 * Implements the path operations as single system calls behind a precheck, and builds whole-file
 * replacement on top of them. A replacement creates a uniquely named file with make_beside, fills
 * and flushes it, and renames it over the target, so a reader of the target's name finds either
 * the old or the new content. write_file_atomically and copy_file_replacing go through
 * replace_with_new_file with different fill steps; hard_link_replacing follows the same pattern
 * with a link in place of a new file. Errors travel as errno codes, so errno must be read before
 * another call can change it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/precheck_posix.h"
#include "platform/random.h"
#include "platform/stat_posix.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

// Takes the result of a system call directly, as in check(::unlink(...)), so that errno still
// belongs to that call.
FsResult<> check(int rc) {
  if (rc != 0) return std::unexpected(last_error());
  return {};
}

using detail::from_stat;
using detail::type_of;

FsResult<Metadata> stat_path(const fs::path& path, bool follow) {
  if (auto refused = detail::precheck(fault::Op::Metadata, path)) return std::unexpected(*refused);
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::unexpected(last_error());
  return from_stat(st);
}

FileType type_of_dirent(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return FileType::Regular;
    case DT_DIR: return FileType::Directory;
    case DT_LNK: return FileType::Link;
    // Some file systems do not report the type in the listing; only then is the extra fstatat
    // below needed.
    case DT_UNKNOWN: break;
    default: return FileType::Other;
  }
  struct stat st {};
  // The entry may have vanished since it was listed; it then counts as Other instead of failing
  // the whole listing.
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileType::Other;
  return type_of(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A name beside `path` that nothing else uses: ".name.XXXXXXXXXXXXXXXX.tmp".
FsResult<fs::path> sibling_name(const fs::path& path) {
  auto hi = thread_random_u32();
  auto lo = thread_random_u32();
  if (!hi) return std::unexpected(hi.error());
  if (!lo) return std::unexpected(lo.error());
  // Sixteen hex digits and the terminator. The zero padding keeps the length fixed: 0x1a and 0x2b
  // give "0000001a0000002b".
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%08x%08x", *hi, *lo);
  // Staying in the same folder keeps the later rename within one directory. For "/d/a.txt" the
  // name is "/d/.a.txt.0000001a0000002b.tmp".
  return path.parent_path() / ("." + path.filename().string() + "." + hex.data() + ".tmp");
}

// Creates something under a fresh sibling name of `path`, drawing a new name
// while the drawn one is taken.
template <class Make>
FsResult<fs::path> make_beside(const fs::path& path, Make make) {
  constexpr int ATTEMPTS = 64;
  std::error_code last;
  for (int i = 0; i < ATTEMPTS; ++i) {
    auto name = sibling_name(path);
    if (!name) return std::unexpected(name.error());
    auto made = make(*name);
    if (made) return *name;
    if (made.error() != std::errc::file_exists) return std::unexpected(made.error());
    last = made.error();
  }
  return std::unexpected(last);
}

// Where a whole-file write lands: the file a link points to, or the path.
fs::path write_target(const fs::path& path) {
  auto own = symlink_metadata(path);
  if (!own || own->type != FileType::Link) return path;
  // realpath follows a whole chain of links, so the rename replaces the file at its end and the
  // links stay. The string comes from malloc, hence the std::free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? fs::path(resolved.get()) : path;
}

// Makes a completed rename durable; file systems that cannot flush a
// directory lose nothing but that guarantee, so its failure is ignored.
void sync_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  // A bare name such as "a.txt" has an empty parent, which open would reject; its folder is the
  // current directory.
  if (parent.empty()) parent = ".";
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

FsResult<> write_and_flush(File& file, std::span<const std::byte> bytes, const std::optional<std::uint32_t>& mode) {
  if (auto r = file.write_all(bytes); !r) return r;
  // fchmod is not subject to the umask, so an old mode of 0664 comes back whole. It runs before
  // the sync so that the flush covers the mode too; without a mode, the file keeps what open_file
  // gave it.
  if (mode && ::fchmod(file.fd(), *mode) != 0) return std::unexpected(last_error());
  if (auto r = file.sync(); !r) return r;
  // Closing here rather than in the destructor lets a late write error stop the replacement before
  // the rename.
  return file.close();
}

// Makes a new file beside `target` (in `temp_dir` when given), has `fill` give it its content
// (through the open file or its path) and renames it over `target`; on
// failure the new file goes again and `target` stays as it was. Where no
// file can be made in `temp_dir`, or it lies on another file system than
// `target`, the new file is made beside `target` instead.
template <class Fill>
FsResult<> replace_with_new_file(const fs::path& target, Fill fill, const fs::path& temp_dir = {}) {
  File file;
  // Only the folder and the base name of this path are used: target "/d/a.txt" with temp_dir "/t"
  // gives a file named "/t/.a.txt.<hex>.tmp".
  const fs::path beside = temp_dir.empty() ? target : temp_dir / target.filename();
  auto temp = make_beside(beside, [&](const fs::path& name) -> FsResult<> {
    auto opened = open_file(name, OpenMode::CreateNew);
    if (!opened) return std::unexpected(opened.error());
    file = std::move(*opened);
    return {};
  });
  // With a `temp_dir`, whatever the error was, the work starts again beside the target. That
  // second call passes no `temp_dir`, so the recursion goes one level deep.
  if (!temp) return temp_dir.empty() ? std::unexpected(temp.error()) : replace_with_new_file(target, fill);
  auto done = fill(file, *temp);
  if (done) done = rename_replace(*temp, target);
  // Cleanup calls unlink directly, so it does not pass through precheck, and its own result is
  // dropped so that `done` still holds the first error.
  if (!done) {
    ::unlink(temp->c_str());
    // rename cannot cross file systems, which shows only now, after the content was written; the
    // content is then produced again beside the target.
    if (!temp_dir.empty() && done.error() == std::errc::cross_device_link) return replace_with_new_file(target, fill);
    return done;
  }
  sync_parent(target);
  return {};
}

// 0 when the directory is made or already stands (links followed), else
// the errno value.
int make_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  // Saved because the stat below may overwrite errno. A link to a directory counts as success,
  // while a regular file of that name still returns EEXIST.
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

}  // namespace

FsResult<Metadata> metadata(const fs::path& path) { return stat_path(path, true); }

FsResult<Metadata> symlink_metadata(const fs::path& path) { return stat_path(path, false); }

// The effective user id is compared, the one that governs file access, not the real id.
bool owned_by_user_or_admin(const Metadata& metadata) { return metadata.owner == ::geteuid() || metadata.owner == 0; }

bool is_link(const fs::path& path) {
  auto m = symlink_metadata(path);
  return m && m->type == FileType::Link;
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

FsResult<> create_dir(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::CreateDir, path)) return std::unexpected(*refused);
  return check(::mkdir(path.c_str(), 0777));
}

FsResult<> create_dir_all(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::CreateDir, path)) return std::unexpected(*refused);
  // From the deepest end: when the parents exist, as they do for each entry
  // of an unpacked tree, one call makes the directory whatever its depth.
  std::vector<fs::path> missing;
  // For "a/b/c" with only "a" present, "a/b/c" and "a/b" fail with ENOENT and are noted, then "a"
  // ends the climb. A trailing slash adds one harmless step, as "a/b/" has the parent "a/b".
  for (fs::path at = path.lexically_normal(); !at.empty(); at = at.parent_path()) {
    int err = make_dir(at);
    if (err == 0) break;
    // Only a missing parent is worth climbing for. The root is its own parent, so the second test
    // keeps the loop from running forever there.
    if (err != ENOENT || at.parent_path() == at) return std::unexpected(std::error_code(err, std::system_category()));
    missing.push_back(at);
  }
  // The shallowest directory was noted last, so walking backwards makes each parent before its
  // child. One that another process made meanwhile counts as success in make_dir.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (int err = make_dir(*it); err != 0) return std::unexpected(std::error_code(err, std::system_category()));
  return {};
}

FsResult<> remove_file(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::RemoveFile, path)) return std::unexpected(*refused);
  return check(::unlink(path.c_str()));
}

FsResult<> remove_dir(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::RemoveDir, path)) return std::unexpected(*refused);
  return check(::rmdir(path.c_str()));
}

FsResult<> set_permissions(const fs::path& path, std::uint32_t mode) {
  if (auto refused = detail::precheck(fault::Op::SetAttributes, path)) return std::unexpected(*refused);
  // fchmodat cannot leave links alone on Linux; refuse one rather than follow it.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (S_ISLNK(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  return check(::chmod(path.c_str(), mode & 0777));
}

FsResult<> set_file_times(const fs::path& path, std::int64_t seconds) {
  if (auto refused = detail::precheck(fault::Op::SetAttributes, path)) return std::unexpected(*refused);
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  // The first element is the access time and the second the modification time; with this flag, a
  // link gets the times itself and its target keeps its own.
  return check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

FsResult<> rename_replace(const fs::path& from, const fs::path& to) {
  if (auto refused = detail::precheck(fault::Op::Rename, from, to)) return std::unexpected(*refused);
  return check(::rename(from.c_str(), to.c_str()));
}

FsResult<> copy_file(const fs::path& from, const fs::path& to) {
  if (auto refused = detail::precheck(fault::Op::CopyFile, from, to)) return std::unexpected(*refused);
  auto src = open_file(from, OpenMode::Read);
  if (!src) return std::unexpected(src.error());
  struct stat src_st {};
  if (::fstat(src->fd(), &src_st) != 0) return std::unexpected(last_error());
  // A directory can be opened for reading on Linux, so it has to be refused here, before the
  // destination is created.
  if (S_ISDIR(src_st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  auto dst = open_file(to, OpenMode::WriteCreate);
  if (!dst) return std::unexpected(dst.error());
  // Truncating only after this check keeps a copy onto itself from
  // emptying the file.
  struct stat dst_st {};
  if (::fstat(dst->fd(), &dst_st) != 0) return std::unexpected(last_error());
  // Device and inode together identify a file, so this also catches a copy between two hard links
  // or through a symbolic link, where the paths differ.
  if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::ftruncate(dst->fd(), 0) != 0) return std::unexpected(last_error());
  std::vector<std::byte> buf(256 * 1024);
  for (;;) {
    auto n = src->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto w = dst->write_all(std::span(buf).first(*n)); !w) return w;
  }
  // Set last and free of the umask: a source of 0755 gives 0755 even under umask 077. Later than
  // the writes, because writing can clear the set-user-ID and set-group-ID bits. A failure before
  // this point leaves `to` partly written; copy_file_replacing avoids that by copying to a
  // temporary name.
  if (::fchmod(dst->fd(), src_st.st_mode & 07777) != 0) return std::unexpected(last_error());
  return dst->close();
}

FsResult<> hard_link(const fs::path& target, const fs::path& link) {
  if (auto refused = detail::precheck(fault::Op::HardLink, target, link)) return std::unexpected(*refused);
  // With flags 0, a `target` that is itself a symbolic link is not followed: the new name is for
  // the link.
  return check(::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), 0));
}

FsResult<> symlink_dir(const fs::path& target, const fs::path& link) {
  if (auto refused = detail::precheck(fault::Op::SymlinkDir, target, link)) return std::unexpected(*refused);
  // `target` is stored as written and not checked, so a relative one is resolved from the folder
  // of `link`, not from the current directory.
  return check(::symlink(target.c_str(), link.c_str()));
}

FsResult<fs::path> read_link(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::Metadata, path)) return std::unexpected(*refused);
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(last_error());
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete. A target of 255 bytes is accepted at once; one of 256 is read again with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return fs::path(std::move(target));
    }
    target.resize(target.size() * 2);
  }
}

FsResult<fs::path> canonical(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::Canonical, path)) return std::unexpected(*refused);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_error());
  return fs::path(resolved.get());
}

FsResult<std::vector<DirEntry>> read_dir(const fs::path& path) {
  if (auto refused = detail::precheck(fault::Op::ReadDir, path)) return std::unexpected(*refused);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(last_error());
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end;
    // clearing it first tells the two apart. It is cleared on each round because type_of_dirent
    // may have set it.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return entries;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({fs::path(name), path / name, type_of_dirent(::dirfd(dir.get()), *e)});
  }
}

FsResult<> write_file_atomically(const fs::path& path, std::span<const std::byte> bytes, const fs::path& temp_dir) {
  const fs::path target = write_target(path);
  std::optional<std::uint32_t> mode;
  // A target that does not exist or is no regular file leaves `mode` empty, and the new file then
  // keeps its creation mode.
  if (auto old = metadata(target); old && old->type == FileType::Regular) mode = old->permissions;
  return replace_with_new_file(
      target, [&](File& file, const fs::path&) { return write_and_flush(file, bytes, mode); }, temp_dir);
}

FsResult<> hard_link_replacing(const fs::path& target, const fs::path& link) {
  // rename(2) between two names of one file does nothing, which would leave
  // the temporary name behind.
  auto src = symlink_metadata(target);
  // Both sides are read without following links, matching hard_link. If either cannot be read, the
  // work goes on and the calls below report what is wrong.
  if (auto dst = symlink_metadata(link); src && dst && src->device == dst->device && src->inode == dst->inode)
    return {};
  // link(2) does not overwrite an existing name, so the link is made under a temporary name first
  // and then renamed over `link`.
  auto temp = make_beside(link, [&](const fs::path& name) { return hard_link(target, name); });
  if (!temp) return std::unexpected(temp.error());
  if (auto r = rename_replace(*temp, link); !r) {
    ::unlink(temp->c_str());
    return r;
  }
  return {};
}

FsResult<> copy_file_replacing(const fs::path& from, const fs::path& to, std::uint32_t mode) {
  return replace_with_new_file(to, [&](File& file, const fs::path& temp) -> FsResult<> {
    // copy_file opens the same file again through its path; `file` stays open and empty-handed
    // until the sync, which flushes the file's data whichever descriptor wrote it.
    if (auto copied = platform::copy_file(from, temp); !copied) return copied;
    // Replaces the mode that copy_file carried over from the source, and comes before the sync so
    // that the flushed file already has it.
    if (auto set = set_permissions(temp, mode); !set) return set;
    if (auto synced = file.sync(); !synced) return synced;
    return file.close();
  });
}

}  // namespace platform
