#pragma once
// Internal invariant failures. Thrown rather than aborting, so that owners
// release their resources on the way out; only the program's entry point
// catches it (exit status 101).
#include <stdexcept>
#include <string>

namespace download {

class Panic : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace download
