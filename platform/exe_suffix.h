#pragma once
// The suffix of executable file names. Windows programs carry ".exe"; this
// build keeps the name, so tool files, the program binary and the names the
// proxy looks for read as they do there.
#include <string_view>

namespace platform {

inline constexpr std::string_view EXE_SUFFIX = ".exe";

}  // namespace platform
