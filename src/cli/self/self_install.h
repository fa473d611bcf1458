#pragma once
// The program's own installation, as the installer runs it: checks that
// nothing stands in the way, a welcome and a menu in which the user may
// change the options, then the program binary and its tool links, the PATH
// entry, the vizadi home and the first toolchain.
#include <string>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

struct InstallOptions {
  std::string default_host_triple;
  std::string default_toolchain;  // "none" installs none
  bool no_modify_path = false;
};

// The whole installation; `no_prompt` shows no welcome, menu or closing
// prompt and answers the checks' questions. Success also when the user
// cancels. The checks' refusals are returned; a failure once the
// installation has begun is reported here, after which the process ends
// with status 1 (once Enter is pressed, without `no_prompt`).
CliResult<> install_vizadi(bool no_prompt, bool verbose, InstallOptions options);

// The tolva home as the installer's and uninstaller's texts show it:
// "%USERPROFILE%\.tolva" for ".tolva" in the user's home, else its path.
CliResult<std::string> display_tolva_home();

}  // namespace vizadi::cli
