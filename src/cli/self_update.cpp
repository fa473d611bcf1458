#include "src/cli/self_update.h"

#include <filesystem>
#include <string>

#include "platform/exe_suffix.h"
#include "src/config.h"
#include "src/utils/utils.h"

namespace vizadi::cli {
namespace {

namespace fs = std::filesystem;

// Where a self-update downloads the new installer.
CliResult<fs::path> downloaded_installer_path() {
  fs::path tolva_home = CLI_TRY(find_tolva_home());
  return tolva_home / ("bin/vizadi-init" + std::string(platform::EXE_SUFFIX));
}

}  // namespace

CliResult<> remove_leftover_updater() {
  const fs::path setup = CLI_TRY(downloaded_installer_path());
  if (utils::path_exists(setup)) CLI_TRY(utils::remove_file("setup", setup));
  return {};
}

}  // namespace vizadi::cli
