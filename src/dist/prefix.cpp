/*
 * Forms a metadata file's prefix-relative path by appending its name to VELKLIB_DIR.
 */
#include "src/dist/prefix.h"

namespace vizadi::dist {

std::filesystem::path InstallPrefix::rel_manifest_file(std::string_view name) {
  return std::filesystem::path(VELKLIB_DIR) / name;
}

}  // namespace vizadi::dist
