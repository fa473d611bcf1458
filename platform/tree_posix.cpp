#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/tree.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

class TreeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tree"; }
  std::string message(int value) const override {
    switch (static_cast<TreeErrc>(value)) {
      case TreeErrc::RootDirectory: return "Can't delete root directory";
      case TreeErrc::NotADirectory: return "Not a directory";
      case TreeErrc::Moved: return "Directory moved during its removal";
    }
    return "unknown tree error";
  }
};

struct Entry {
  std::string name;
  bool is_dir;  // a real directory, not a link to one
};

FsResult<std::vector<Entry>> list(int dir_fd) {
  if (auto injected = fault::take(fault::Op::ReadDir)) return std::unexpected(*injected);
  int dup_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(dup_fd);
  if (dir == nullptr) {
    ::close(dup_fd);
    return std::unexpected(last_error());
  }
  std::vector<Entry> entries;
  std::error_code error;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) error = last_error();
      break;
    }
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = last_error();
        break;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(dir);
  if (error) return std::unexpected(error);
  return entries;
}

// Owners may remove entries of a directory they made read-only, as on
// Windows, where the read-only attribute is cleared before removal.
FsResult<> make_writable(int dir_fd) {
  struct stat st {};
  if (::fstat(dir_fd, &st) != 0) return std::unexpected(last_error());
  if ((st.st_mode & S_IRWXU) == S_IRWXU) return {};
  if (::fchmod(dir_fd, (st.st_mode & 07777) | S_IRWXU) != 0) return std::unexpected(last_error());
  return {};
}

FsResult<> unlink_at(int dir_fd, const char* name, bool is_dir) {
  if (auto injected = fault::take(is_dir ? fault::Op::RemoveDir : fault::Op::RemoveFile))
    return std::unexpected(*injected);
  if (::unlinkat(dir_fd, name, is_dir ? AT_REMOVEDIR : 0) != 0) return std::unexpected(last_error());
  return {};
}

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

FsResult<Identity> identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return Identity{st.st_dev, st.st_ino};
}

// One directory on the way from the top of the removal down to the one
// being emptied.
struct Level {
  std::string name;  // in its parent
  Identity id;
  std::vector<std::string> subdirs;  // still to empty and remove
};

// Removes every entry of an opened directory but its subdirectories, which
// it returns.
FsResult<std::vector<std::string>> remove_all_but_subdirs(int dir_fd) {
  if (auto r = make_writable(dir_fd); !r) return std::unexpected(r.error());
  auto entries = list(dir_fd);
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> subdirs;
  for (Entry& e : *entries) {
    if (e.is_dir)
      subdirs.push_back(std::move(e.name));
    else if (auto r = unlink_at(dir_fd, e.name.c_str(), false); !r)
      return std::unexpected(r.error());
  }
  return subdirs;
}

// Empties an opened directory, holding one descriptor at any depth: it
// walks down into each subdirectory, opened with O_NOFOLLOW relative to its
// parent so that a link swapped in is never entered, and back up through
// "..", which must lead to the very directory it came from.
FsResult<> remove_contents(int top_fd) {
  auto top_id = identity(top_fd);
  if (!top_id) return std::unexpected(top_id.error());
  auto top_subdirs = remove_all_but_subdirs(top_fd);
  if (!top_subdirs) return std::unexpected(top_subdirs.error());
  std::vector<Level> levels{{{}, *top_id, std::move(*top_subdirs)}};
  File owned;  // the current directory, once below the top
  int current = top_fd;
  for (;;) {
    Level& here = levels.back();
    if (!here.subdirs.empty()) {
      std::string name = std::move(here.subdirs.back());
      here.subdirs.pop_back();
      File child(::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.fd() < 0) return std::unexpected(last_error());
      auto id = identity(child.fd());
      if (!id) return std::unexpected(id.error());
      auto subdirs = remove_all_but_subdirs(child.fd());
      if (!subdirs) return std::unexpected(subdirs.error());
      owned = std::move(child);
      current = owned.fd();
      levels.push_back({std::move(name), *id, std::move(*subdirs)});
      continue;
    }
    if (levels.size() == 1) return {};
    const Level& parent = levels[levels.size() - 2];
    File up(::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.fd() < 0) return std::unexpected(last_error());
    auto up_id = identity(up.fd());
    if (!up_id) return std::unexpected(up_id.error());
    if (*up_id != parent.id) return std::unexpected(make_error_code(TreeErrc::Moved));
    if (levels.size() == 2) {
      owned = File();
      current = top_fd;
    } else {
      owned = std::move(up);
      current = owned.fd();
    }
    if (auto r = unlink_at(current, here.name.c_str(), true); !r) return r;
    levels.pop_back();
  }
}

bool is_root(int dir_fd) {
  struct stat dir {};
  struct stat root {};
  return ::fstat(dir_fd, &dir) == 0 && ::stat("/", &root) == 0 && dir.st_dev == root.st_dev &&
         dir.st_ino == root.st_ino;
}

}  // namespace

const std::error_category& tree_category() {
  static const TreeCategory category;
  return category;
}

std::error_code make_error_code(TreeErrc e) { return {static_cast<int>(e), tree_category()}; }

FsResult<> remove_tree(const std::filesystem::path& given) {
  // A trailing separator would make the system follow a link at the end.
  const std::filesystem::path path = given.has_filename() || !given.has_relative_path() ? given : given.parent_path();
  auto own = symlink_metadata(path);
  if (!own) return std::unexpected(own.error());
  if (own->type == FileType::Link) return remove_file(path);
  if (own->type != FileType::Directory) return std::unexpected(make_error_code(TreeErrc::NotADirectory));
  File dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd() < 0) return std::unexpected(last_error());
  if (is_root(dir.fd())) return std::unexpected(make_error_code(TreeErrc::RootDirectory));
  if (auto r = remove_contents(dir.fd()); !r) return r;
  return remove_dir(path);
}

}  // namespace platform
