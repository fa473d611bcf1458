#include "src/cli/self/binaries.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exe_suffix.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "src/cli/console/term.h"
#include "src/cli/self/build_marker.h"
#include "src/proxy_tools.h"
#include "src/toolchain/config.h"
#include "src/utils/raw.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t PROGRAM_MODE = 0755;

struct FileIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// Links followed; nothing for a file that cannot be reached.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  auto metadata = platform::metadata(path);
  if (!metadata) return std::nullopt;
  return FileIdentity{metadata->device, metadata->inode};
}

CliResult<> link_tools(const fs::path& tolva_home) {
  const fs::path bin = bin_folder(tolva_home);
  const fs::path program = program_binary_path(tolva_home);
  auto program_metadata = platform::metadata(program);
  if (!program_metadata) return std::unexpected(CliError(program_metadata.error()));
  const FileIdentity program_id{program_metadata->device, program_metadata->inode};

  std::vector<FileIdentity> tool_ids;
  std::vector<fs::path> to_link;
  for (const ProxyTool& tool : PROXY_TOOLS) {
    fs::path path = bin_file(bin, tool.name);
    const std::optional<FileIdentity> id = identity_of(path);
    if (id) tool_ids.push_back(*id);
    if (id != program_id) to_link.push_back(std::move(path));
  }
  for (const ProxyTool& tool : GUARDED_PROXY_TOOLS) {
    const fs::path path = bin_file(bin, tool.name);
    const std::optional<FileIdentity> id = identity_of(path);
    if (id == program_id) continue;
    // Ours too: one more name of an earlier tool link, or a copy or link of
    // any build of the program (which a killed install can leave).
    if (!id || std::ranges::find(tool_ids, *id) != tool_ids.end() || carries_build_marker(path)) {
      CLI_TRY(utils::hardlink_or_symlink_file(program, path));
      continue;
    }
    print_warning(fmt::format(
        "tool `{}` is already installed, remove it from `{}`, then run `vizadi update` to have vizadi manage "
        "this tool.",
        tool.name, path_text(bin)));
  }
  for (const fs::path& path : to_link) CLI_TRY(utils::hardlink_or_symlink_file(program, path));
  return {};
}

// What replacing `file` in one step leaves beside it when killed half way:
// ".<file name>.<16 hex>.tmp".
bool is_temporary_of(std::string_view name, std::string_view file) {
  constexpr std::size_t HEX_DIGITS = 16;
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  name.remove_prefix(1);
  name.remove_suffix(std::string_view(".tmp").size());
  if (!name.starts_with(file) || name.size() != file.size() + 1 + HEX_DIGITS || name[file.size()] != '.') return false;
  return std::ranges::all_of(name.substr(file.size() + 1),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_temporary_of_ours(std::string_view name) {
  auto of = [&](std::string_view tool) {
    return is_temporary_of(name, std::string(tool) + std::string(platform::EXE_SUFFIX));
  };
  return of("vizadi") || std::ranges::any_of(PROXY_TOOLS, of, &ProxyTool::name) ||
         std::ranges::any_of(GUARDED_PROXY_TOOLS, of, &ProxyTool::name);
}

// The copies and links that earlier installs, killed before their renames,
// left in the bin folder, which is on the user's PATH.
CliResult<> remove_killed_temporaries(const fs::path& bin) {
  const auto entries = CLI_TRY(utils::raw::labelled(platform::read_dir(bin), [&] {
    return kind::ReadingDirectory{"bin", bin};
  }));
  for (const auto& entry : entries)
    if (entry.type != platform::FileType::Directory && is_temporary_of_ours(entry.name.native()))
      CLI_TRY(utils::remove_file("bin", entry.path));
  return {};
}

}  // namespace

fs::path bin_folder(const fs::path& tolva_home) { return tolva_home / "bin"; }

fs::path bin_file(const fs::path& bin, std::string_view name) {
  return bin / std::string(name).append(platform::EXE_SUFFIX);
}

fs::path program_binary_path(const fs::path& tolva_home) { return bin_file(bin_folder(tolva_home), "vizadi"); }

CliResult<> install_binaries() {
  const fs::path tolva_home = CLI_TRY(find_tolva_home());
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(CliError(Error::with_cause(kind::LocatingWorkingDir{}, base::IoError(exe.error()))));
  const fs::path program = program_binary_path(tolva_home);
  CLI_TRY(utils::ensure_dir_exists("bin", bin_folder(tolva_home), ignore_utils_notifications()));
  CLI_TRY(remove_killed_temporaries(bin_folder(tolva_home)));
  CLI_TRY(utils::raw::labelled(platform::copy_file_replacing(*exe, program, PROGRAM_MODE), [&] {
    return kind::CopyingFile{*exe, program};
  }));
  return link_tools(tolva_home);
}

CliResult<> install_tool_links() { return link_tools(CLI_TRY(find_tolva_home())); }

}  // namespace vizadi::cli
