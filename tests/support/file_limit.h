#pragma once
// A lower limit on open descriptors for the length of one scope, to show
// that an operation needs only a few of them, whatever its input.
#include <sys/resource.h>

#include <stdexcept>

namespace test_support {

class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t open_files) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lower = saved_;
    lower.rlim_cur = open_files;
    if (::setrlimit(RLIMIT_NOFILE, &lower) != 0) throw std::runtime_error("setrlimit failed");
  }
  ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedFileLimit(const ScopedFileLimit&) = delete;
  ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace test_support
