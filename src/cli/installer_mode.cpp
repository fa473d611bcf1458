#include "src/cli/installer_mode.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/args.h"
#include "src/cli/command_line/installer_cli.h"
#include "src/cli/self/binaries.h"
#include "src/cli/self/self_install.h"
#include "src/cli/self/wait_for_parent.h"
#include "src/dist/names.h"

namespace vizadi::cli {

CliResult<> run_installer_mode() {
  const auto args = platform::process_args();
  if (args.size() >= 2 && std::string_view(args[1]) == "--self-replace") {
    CLI_TRY(wait_for_parent_process());
    return install_binaries();
  }

  const Command cli = build_installer_cli();
  const auto parsed = parse(cli, std::vector<std::string>(args.begin(), args.end()));
  if (!parsed) exit_with(parsed.error());
  InstallOptions options;
  if (auto host = parsed->value_of(installer_arg_id::DEFAULT_HOST))
    options.default_host_triple = std::move(*host);
  else
    options.default_host_triple = dist::detect_host_triple().value_or(std::string(dist::BUILD_TRIPLE));
  options.default_toolchain =
      parsed->value_of(installer_arg_id::DEFAULT_TOOLCHAIN).value_or(std::string(dist::STABLE_CHANNEL));
  options.no_modify_path = parsed->is_present(installer_arg_id::NO_MODIFY_PATH);
  return install_vizadi(parsed->is_present(installer_arg_id::NO_PROMPT), parsed->is_present(installer_arg_id::VERBOSE),
                        std::move(options));
}

}  // namespace vizadi::cli
