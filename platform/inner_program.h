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
  const char* step;  // what failed: a system call, or a step of loading the program
  std::error_code error;
};

// Replaces this process with the program `image` (an executable's bytes,
// which lie page-aligned in this program's own file) under the same argument
// zero, arguments, environment and descriptors, as an exec would, but with
// the image's pages mapped from that file: no copy is made, no other file
// can stand in for it, and /proc/self/exe (current_exe) stays the front's
// file. Returns only on failure, having printed nothing and changed nothing
// the new program would see.
HandOverFailure exec_inner_program(std::span<const unsigned char> image);

}  // namespace platform
