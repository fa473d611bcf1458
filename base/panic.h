#pragma once
// Internal invariant failures. Thrown rather than aborting, so that owners
// release their resources on the way out (an open transaction rolls back).
// Deliberately not a std::exception: only the program's main catches it,
// prints the message on stderr and exits with status 101.
#include <string>
#include <utility>

namespace base {

class Panic {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

[[noreturn]] inline void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace base
