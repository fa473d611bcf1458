/*
 * Wraps platform file-system calls for the labelled helpers: system error codes are turned into
 * I/O errors, and path tests reduce failures to a plain false.
 */
#include "src/utils/raw.h"

#include "platform/fs.h"
#include "platform/tree.h"

namespace vizadi::utils::raw {

base::IoError io_error(std::error_code code) {
  // Codes of the tree removal's own category carry their message along as the text to show; other
  // codes go in alone.
  if (code.category() == platform::tree_category()) return base::IoError(code, code.message());
  return base::IoError(code);
}

bool is_directory(const std::filesystem::path& path) {
  auto m = platform::metadata(path);
  return m && m->type == platform::FileType::Directory;
}

bool is_file(const std::filesystem::path& path) {
  auto m = platform::metadata(path);
  return m && m->type != platform::FileType::Directory;
}

IoResult<> copy_dir(const std::filesystem::path& src, const std::filesystem::path& dest) {
  // Making the destination first means that a failure here ends the copy before `src` is even
  // listed.
  if (auto r = platform::create_dir(dest); !r) return std::unexpected(io_error(r.error()));
  auto entries = platform::read_dir(src);
  if (!entries) return std::unexpected(io_error(entries.error()));
  for (const auto& entry : *entries) {
    auto target = dest / entry.name;
    auto copied = entry.type == platform::FileType::Directory ? copy_dir(entry.path, target)
                                                              : io_result(platform::copy_file(entry.path, target));
    if (!copied) return copied;
  }
  return {};
}

IoResult<> remove_dir(const std::filesystem::path& path) { return io_result(platform::remove_tree(path)); }

bool is_single_path_component(std::string_view name) {
  // The explicit length 5 is needed: without it the view would end at the embedded NUL and lose
  // the line breaks.
  constexpr std::string_view forbidden("/\\\0\n\r", 5);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace vizadi::utils::raw
