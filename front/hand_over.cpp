#include "front/hand_over.h"

#include <fmt/format.h>

#include <cstdlib>
#include <span>

#include "netmod/table.h"
#include "platform/env.h"
#include "platform/inner_program.h"
#include "src/cli/cli_errors.h"
#include "src/cli/program_mode.h"
#include "src/dist/manifestation.h"
#include "src/toolchain/install.h"

// The inner program, stripped, placed here by the assembler on a page of
// its own, so that its segments can be mapped from the program's file.
__asm__(
    ".section .rodata.vizadi_inner_program,\"a\",@progbits\n"
    ".balign 4096\n"
    "vizadi_inner_program_begin:\n"
    ".incbin \"" VIZADI_INNER_PROGRAM
    "\"\n"
    "vizadi_inner_program_end:\n"
    ".previous\n");
extern "C" const unsigned char vizadi_inner_program_begin[];
extern "C" const unsigned char vizadi_inner_program_end[];

namespace front {

void hand_over() {
  const std::span image(vizadi_inner_program_begin, vizadi_inner_program_end);
  const platform::HandOverFailure failure = platform::exec_inner_program(image);
  using vizadi::cli::CliError;
  std::exit(vizadi::cli::exit_status(std::unexpected(CliError::with_cause(
      vizadi::cli::cli_kind::Msg{fmt::format("could not start the rest of vizadi: {} failed", failure.step)},
      base::IoError(failure.error)))));
}

}  // namespace front

// What the proxy's path reaches only now and then, and the front does not
// carry: the run goes to the inner program, which does it. Each is reached
// before this run has printed or changed anything.

namespace platform {
std::optional<std::filesystem::path> password_home_dir() { front::hand_over(); }
}  // namespace platform

namespace vizadi {
// A missing override toolchain is installed.
Result<InstallOutcome> install_missing_toolchain(const Toolchain&) { front::hand_over(); }
namespace dist {
// A change that a killed run left unfinished is finished.
Result<> recover_interrupted_changes(const InstallPrefix&, const DownloadCfg&) { front::hand_over(); }
}  // namespace dist
}  // namespace vizadi

namespace netmod {
const Table& net() { front::hand_over(); }
std::optional<std::string_view> net_load_failure() { front::hand_over(); }
}  // namespace netmod
