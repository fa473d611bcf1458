#pragma once
// The table printed after toolchains were installed or updated: each
// toolchain's name, what happened to it and the version line its compiler
// reports.
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "src/errors.h"
#include "src/toolchain/config.h"
#include "src/toolchain/install.h"
#include "src/toolchain/toolchain.h"
#include "src/toolchain/toolchain_list.h"

namespace vizadi::cli {

// How long the compiler may take to report its version.
inline constexpr std::chrono::milliseconds VELKC_VERSION_LIMIT{10000};

// One line a toolchain, names and status words ending in one column, then
// an empty line. Every compiler is asked before the first line is printed.
// The names are of toolchains the caller just resolved.
void print_update_summary(Config& cfg, std::span<const ToolchainUpdate> entries);
void print_toolchain_update_summary(Config& cfg, std::string_view name, InstallOutcome outcome);

// The first line "velkc --version" prints, or one of the fixed texts in
// parentheses that say why there is none; never fails. A compiler that
// takes longer than `limit` is killed.
std::string probe_velkc_version(const Toolchain& toolchain, std::chrono::milliseconds limit = VELKC_VERSION_LIMIT);

}  // namespace vizadi::cli
