#include "src/cli/uninstall_finish.h"

#include <fmt/format.h>

#include <filesystem>

#include "platform/args.h"
#include "platform/fs.h"
#include "platform/parent_wait.h"
#include "platform/process.h"
#include "src/cli/self/self_uninstall.h"
#include "src/cli/self/wait_for_parent.h"
#include "src/toolchain/config.h"
#include "src/utils/trees.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// The file this copy was started from, which the uninstaller named in
// argument zero; removed only when it is this very program.
CliResult<> remove_own_file() {
  const fs::path own = platform::process_args()[0];
  const auto exe = platform::current_exe();
  const auto running = exe ? platform::metadata(*exe) : std::unexpected(exe.error());
  const auto named = platform::symlink_metadata(own);
  if (!running || !named || named->type != platform::FileType::Regular || named->device != running->device ||
      named->inode != running->inode)
    return std::unexpected(
        CliError::msg(fmt::format("not removing '{}': it is not the file of this program", path_text(own))));
  CLI_TRY(utils::remove_file("vizadi-gc", own));
  return {};
}

}  // namespace

CliResult<> finish_windows_uninstall() {
  // Only the uninstaller hands the channel; anyone else starting a copy
  // under this name would have it remove a tolva home nobody asked to go.
  if (!platform::has_parent_wait_channel())
    return std::unexpected(
        CliError::msg("this copy of vizadi only finishes `vizadi self uninstall`, which starts it; it did nothing"));
  // The copy goes whatever happens, as a file held with delete-on-close
  // would: a failed removal must not leave it in the user's home.
  auto removed = [&]() -> CliResult<> {
    CLI_TRY(wait_for_parent_process());
    return remove_home("tolva_home", CLI_TRY(find_tolva_home()));
  }();
  auto own = remove_own_file();
  if (!removed) return removed;
  return own;
}

}  // namespace vizadi::cli
