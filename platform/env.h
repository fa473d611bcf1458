#pragma once
// Process environment. Stands in for GetEnvironmentVariableW and friends:
// the value of a variable of this process, or nothing when it is unset.
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> get_env(const char* name);

}  // namespace platform
