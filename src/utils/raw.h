#pragma once
// Low-level file-system helpers under the labelled ones: path tests, the
// recursive copy, and operating-system errors as I/O error objects.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/error_object.h"
#include "src/errors.h"

namespace vizadi::utils::raw {

template <class T = void>
using IoResult = std::expected<T, base::IoError>;

// The I/O error of an operating-system error code; the tree removal's own
// refusals keep their bare texts ("Not a directory").
base::IoError io_error(std::error_code code);
template <class T>
IoResult<T> io_result(std::expected<T, std::error_code> r) {
  if (!r) return std::unexpected(io_error(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A failed result as an Error of the kind `make_kind()` gives, with the
// I/O error as the cause; a success passes unchanged.
template <class T, class E, class MakeKind>
Result<T> labelled(std::expected<T, E> r, MakeKind make_kind) {
  if (!r) {
    if constexpr (std::is_same_v<E, std::error_code>)
      return std::unexpected(Error::with_cause(make_kind(), io_error(r.error())));
    else
      return std::unexpected(Error::with_cause(make_kind(), std::move(r.error())));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// An existing directory, links followed.
bool is_directory(const std::filesystem::path& path);
// Exists, links followed, and is not a directory.
bool is_file(const std::filesystem::path& path);

// Copies a tree: the destination is made (its parent must exist, it must
// not); directories that are not links are copied recursively, every other
// entry, links included, by the file copy (a file link is followed). The
// first failure ends the copy and leaves what was copied.
IoResult<> copy_dir(const std::filesystem::path& src, const std::filesystem::path& dest);

// A name that can stand as one path component on every platform we stand
// in for: not empty, ".", "..", and without separators, NUL or line breaks.
// Names from manifests and registries name files only after passing it.
bool is_single_path_component(std::string_view name);

// Removes a directory tree without following any link (platform/tree.h).
IoResult<> remove_dir(const std::filesystem::path& path);

}  // namespace vizadi::utils::raw
