#include "platform/args.h"
#include "platform/signals.h"
#include "src/cli/dispatch.h"

int main(int argc, char** argv) {
  // A closed pipe must be a write error, never the end of the process.
  platform::ignore_broken_pipe_signal();
  platform::set_process_args(argc, argv);
  return vizadi::cli::exit_status_catching_panic(vizadi::cli::vizadi_main);
}
