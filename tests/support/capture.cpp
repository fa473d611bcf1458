#include "tests/support/capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  std::fflush(nullptr);
  file_ = ::memfd_create("capture", MFD_CLOEXEC);
  saved_ = ::dup(fd_);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0) throw std::runtime_error("capture: cannot redirect");
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
  std::string text;
  if (saved_ < 0) return text;
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

}  // namespace test_support
