#pragma once
// The install prefix: the directory of one installed toolchain, and where
// its metadata files live inside it.
#include <filesystem>
#include <string_view>

namespace vizadi::dist {

// The metadata directory, relative to the prefix.
inline constexpr std::string_view VELKLIB_DIR = "lib/velklib";

class InstallPrefix {
 public:
  // `path` is the toolchain's directory, made absolute by its owner.
  static InstallPrefix from(std::filesystem::path path) { return InstallPrefix(std::move(path)); }

  const std::filesystem::path& path() const { return path_; }
  // The prefix joined with a path relative to it.
  std::filesystem::path abs_path(const std::filesystem::path& relpath) const { return path_ / relpath; }
  // A metadata file's path relative to the prefix.
  static std::filesystem::path rel_manifest_file(std::string_view name);
  std::filesystem::path manifest_file(std::string_view name) const { return abs_path(rel_manifest_file(name)); }

 private:
  explicit InstallPrefix(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace vizadi::dist
