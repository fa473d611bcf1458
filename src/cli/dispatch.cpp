#include "src/cli/dispatch.h"

#include "src/cli/installer_mode.h"
#include "src/cli/proxy_mode.h"
#include "src/cli/uninstall_finish.h"
#include "src/cli/vizadi_mode.h"

namespace vizadi::cli {

int vizadi_main() { return exit_status(dispatch_by_program_name()); }

CliResult<> dispatch_by_program_name() {
  CLI_TRY(check_recursion_depth());
  switch (CLI_TRY(program_mode())) {
    case ProgramMode::Vizadi: return run_vizadi_mode();
    case ProgramMode::Installer: return run_installer_mode();
    case ProgramMode::UninstallFinish: return finish_windows_uninstall();
    case ProgramMode::Proxy: break;
  }
  return run_proxy_mode();
}

}  // namespace vizadi::cli
