#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/env.h"

namespace platform {

std::optional<std::filesystem::path> password_home_dir() {
  std::vector<char> buf(512);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace platform
