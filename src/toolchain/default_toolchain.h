#pragma once
// The default toolchain of the settings, when it is installed.
#include <optional>

#include "src/errors.h"
#include "src/toolchain/config.h"
#include "src/toolchain/toolchain.h"

namespace vizadi {

// None when the settings name no default. A default that cannot be
// resolved or whose directory is missing is ToolchainNotInstalled with the
// stored name, caused by that failure; it is never installed here.
Result<std::optional<Toolchain>> find_default_toolchain(Config& cfg);

}  // namespace vizadi
