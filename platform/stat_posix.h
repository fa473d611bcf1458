#pragma once
// Internal to the POSIX implementations: the metadata of a stat record. No
// Windows contract of its own.
#include <sys/stat.h>

#include "platform/fs.h"

namespace platform::detail {

inline FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Link;
  return FileType::Other;
}

inline Metadata from_stat(const struct stat& st) {
  return {type_of(st.st_mode),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint32_t>(st.st_uid)};
}

}  // namespace platform::detail
