#include "src/cli/self_update.h"

#include <string>

#include "platform/exe_suffix.h"
#include "src/config.h"
#include "src/utils/utils.h"

namespace vizadi::cli {

CliResult<> remove_leftover_updater() {
  auto tolva_home = CLI_TRY(find_tolva_home());
  auto setup = tolva_home / ("bin/vizadi-init" + std::string(platform::EXE_SUFFIX));
  if (utils::path_exists(setup)) CLI_TRY(utils::remove_file("setup", setup));
  return {};
}

}  // namespace vizadi::cli
