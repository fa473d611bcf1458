#pragma once
// Captures what the code under test writes to a standard stream of this
// process, for one scope. Keep the scope to the call under test: a failing
// check inside it would be captured as well.
#include <string>

namespace test_support {

class CaptureFd {
 public:
  explicit CaptureFd(int fd);  // 1 or 2
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;

  // Stops capturing and gives what was written.
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace test_support
