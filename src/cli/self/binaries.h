#pragma once
// The program as installed: the program binary "vizadi.exe" in the tolva
// home's bin folder, and a hard link to it under the name of every tool it
// proxies (src/proxy_tools.h), each of which starts the program as that
// tool's proxy. Every file is replaced in one step, so none is ever missing
// while a tool may be starting.
#include <filesystem>
#include <string_view>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// <tolva home>/bin.
std::filesystem::path bin_folder(const std::filesystem::path& tolva_home);
// The file of the program or of a tool in the bin folder: the name with ".exe".
std::filesystem::path bin_file(const std::filesystem::path& bin, std::string_view name);
// The program binary: "vizadi.exe" in the bin folder.
std::filesystem::path program_binary_path(const std::filesystem::path& tolva_home);

// Copies the running executable (the running image, whatever became of the
// file it was started from) over the program binary with mode 0755, making
// the bin folder when it is missing; a failure leaves the old binary in
// place. Then install_tool_links.
CliResult<> install_binaries();

// Links every tool name to the program binary, unless its file is one
// already. A file of a guarded tool that is neither the program binary nor
// one more name of a tool file (a tool installed on its own) is left alone,
// with a warning. Links made before a failure stay.
CliResult<> install_tool_links();

}  // namespace vizadi::cli
