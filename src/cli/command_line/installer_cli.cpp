#include "src/cli/command_line/installer_cli.h"

#include "src/cli/console/version.h"

namespace vizadi::cli {

Command build_installer_cli() {
  return {
      .name = "vizadi-init",
      .about = "The installer for vizadi",
      .version = render_version_text(),
      .args =
          {
              {.id = "verbose",
               .kind = ArgKind::Flag,
               .short_name = 'v',
               .long_name = "verbose",
               .help = "Enable verbose output"},
              {.id = "no-prompt", .kind = ArgKind::Flag, .short_name = 'y', .help = "Disable confirmation prompt."},
              {.id = "default-host",
               .kind = ArgKind::Option,
               .long_name = "default-host",
               .help = "Choose a default host triple"},
              {.id = "default-toolchain",
               .kind = ArgKind::Option,
               .long_name = "default-toolchain",
               .help = "Choose a default toolchain to install"},
              {.id = "no-modify-path",
               .kind = ArgKind::Flag,
               .long_name = "no-modify-path",
               .help = "Don't configure the PATH environment variable"},
          },
  };
}

}  // namespace vizadi::cli
