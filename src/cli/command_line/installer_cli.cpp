/*
 * Builds the installer's command line as one flat definition of five arguments without
 * subcommands. It uses Runs::caller() where the vizadi commands bind a handler, so acting on the
 * parsed values is left to the caller.
 */
#include "src/cli/command_line/installer_cli.h"

#include "src/cli/console/version.h"

namespace vizadi::cli {

Command build_installer_cli() {
  // NO_PROMPT sets a short name only, so it is given as -y and its id text "no-prompt" is just a
  // key. The last three arguments set a long name only.
  return {
      .name = "vizadi-init",
      .runs = Runs::caller(),
      .about = "The installer for vizadi",
      .version = render_version_text(),
      .args =
          {
              {.id = installer_arg_id::VERBOSE,
               .kind = ArgKind::Flag,
               .short_name = 'v',
               .long_name = "verbose",
               .help = "Enable verbose output"},
              {.id = installer_arg_id::NO_PROMPT,
               .kind = ArgKind::Flag,
               .short_name = 'y',
               .help = "Disable confirmation prompt."},
              {.id = installer_arg_id::DEFAULT_HOST,
               .kind = ArgKind::Option,
               .long_name = "default-host",
               .help = "Choose a default host triple"},
              {.id = installer_arg_id::DEFAULT_TOOLCHAIN,
               .kind = ArgKind::Option,
               .long_name = "default-toolchain",
               .help = "Choose a default toolchain to install"},
              {.id = installer_arg_id::NO_MODIFY_PATH,
               .kind = ArgKind::Flag,
               .long_name = "no-modify-path",
               .help = "Don't configure the PATH environment variable"},
          },
  };
}

}  // namespace vizadi::cli
