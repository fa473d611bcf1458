// The program file: a static front that starts with nothing to load, runs
// the proxy itself, and hands every other run, unchanged, to the full
// program that it carries (the inner program, embedded without its
// debugging information). Linked from the same libraries as the inner
// program; what the front must not link (the password database, installing
// a toolchain, finishing an interrupted change, the network module) is
// replaced by a hand-over in front/hand_over.cpp.
#include "front/hand_over.h"
#include "platform/args.h"
#include "platform/signals.h"
#include "src/cli/program_mode.h"
#include "src/cli/proxy_mode.h"

namespace {

int run_proxy() {
  return vizadi::cli::exit_status([]() -> vizadi::cli::CliResult<> {
    CLI_TRY(vizadi::cli::check_recursion_depth());
    return vizadi::cli::run_proxy_mode();
  }());
}

}  // namespace

int main(int argc, char** argv) {
  platform::set_process_args(argc, argv);
  // First thing: a run handed over reaches the inner program as it came,
  // signal dispositions included. The inner program reports a name it
  // cannot use.
  const auto mode = vizadi::cli::program_mode();
  if (!mode || *mode != vizadi::cli::ProgramMode::Proxy) front::hand_over();
  // A closed pipe must be a write error, never the end of the process.
  platform::ignore_broken_pipe_signal();
  return vizadi::cli::exit_status_catching_panic(run_proxy);
}
