/*
 * Takes snapshots of the process's descriptors from /proc/self/fd, so that whatever gets opened
 * between two of them can be marked close-on-exec afterwards.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/descriptors.h"

namespace platform {

std::vector<int> open_descriptors() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = -1;
    const char* name = entry->d_name;
    // The entries "." and ".." do not parse as numbers, and the descriptor reading this listing is
    // left out because it closes below.
    if (std::from_chars(name, name + std::strlen(name), fd).ec == std::errc() && fd != ::dirfd(dir)) out.push_back(fd);
  }
  ::closedir(dir);
  std::ranges::sort(out);
  return out;
}

void close_new_descriptors_on_exec(const std::vector<int>& before) {
  for (int fd : open_descriptors()) {
    if (std::ranges::binary_search(before, fd)) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    // F_GETFD fails for a descriptor closed since the listing, which is then passed over.
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

int open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

}  // namespace platform
