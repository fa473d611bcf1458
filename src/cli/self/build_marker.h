#pragma once
// A fixed string of bytes that every build of the program carries in its
// file, whatever else differs between builds: a copy or a link of any
// build is known as the program's by it.
#include <filesystem>
#include <string_view>

namespace vizadi::cli {

// The marker's bytes.
std::string_view build_marker();

// True when `file` is a regular file (links followed) that carries the
// marker within its first 16 MiB. Nothing else is read.
bool carries_build_marker(const std::filesystem::path& file);

}  // namespace vizadi::cli
