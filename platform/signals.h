#pragma once
// Stands in for Windows, where writing to a connection the peer has closed
// fails with an error and never ends the process: here SIGPIPE would.
//
// Ignored signals survive exec, so every tool the program spawns must get the
// default SIGPIPE disposition back (posix_spawn with POSIX_SPAWN_SETSIGDEF
// naming SIGPIPE).

namespace platform {

// Ignores SIGPIPE for the whole process; the first call does it, later calls
// do nothing.
void ignore_broken_pipe_signal();

}  // namespace platform
