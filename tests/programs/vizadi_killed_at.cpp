// A test-only program: the main command set, ended at once, as a kill would
// end it, just before its N-th change to the file system (platform/fault.h):
// exit status 86. It runs the command to its end when it has fewer changes.
//
// Arguments: N, then the command line after the program name.
#include <cstdlib>
#include <string>

#include "platform/args.h"
#include "platform/fault.h"
#include "platform/signals.h"
#include "src/cli/dispatch.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::ignore_broken_pipe_signal();
  const unsigned long nth = std::strtoul(argv[1], nullptr, 10);
  // Started as the main command set, whatever this file is called.
  static char name[] = "vizadi";
  argv[1] = name;
  platform::set_process_args(argc - 1, argv + 1);
  platform::fault::exit_at_change(static_cast<unsigned>(nth), 86);
  return vizadi::cli::exit_status_catching_panic(vizadi::cli::vizadi_main);
}
