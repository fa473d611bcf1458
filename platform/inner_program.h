#pragma once
// The program file is a small static front that runs the proxy itself and
// carries the full program inside: every other run is handed to that inner
// program in the same process. Windows has no counterpart: there the one
// executable does everything.
#include <cstddef>
#include <span>
#include <system_error>

namespace platform {

struct HandOverFailure {
  const char* step;  // the system call that failed
  std::error_code error;
};

// Replaces this process with the program `image` (an executable's bytes)
// under the same argument zero, arguments, environment and descriptors,
// through an anonymous memory file, so that no file of the file system can
// stand in for it. The inner program learns the front's file (as
// current_exe) from the memory file's name. Returns only on failure, having
// printed nothing and changed nothing.
HandOverFailure exec_inner_program(std::span<const unsigned char> image);

// First thing in the inner program: the front's file, held open for
// current_exe, is kept from every process this one starts. Nothing when
// the program was not started by a front.
void adopt_front_file();

}  // namespace platform
