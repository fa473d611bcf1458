#pragma once
// A fresh directory under the system's temporary folder, for tests.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// "<base>/<prefix>XXXXXX", made by mkdtemp, as a canonical path.
inline std::filesystem::path make_temp_dir(std::string_view prefix,
                                           const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + tmpl);
  return std::filesystem::canonical(tmpl);
}

}  // namespace test_support
