/*
 * Redirects a descriptor into memory to collect what is written to it, and replaces standard input
 * with given bytes. Both classes keep a duplicate of the original descriptor and put it back at
 * the end, so their objects must be destroyed in reverse order when they overlap.
 */
#include "tests/support/capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  // Text already buffered belongs to the old target and must leave before the switch.
  std::fflush(nullptr);
  file_ = ::memfd_create("capture", MFD_CLOEXEC);
  saved_ = ::dup(fd_);
  if (file_ < 0 || saved_ < 0 || ::dup2(file_, fd_) < 0) throw std::runtime_error("capture: cannot redirect");
}

CaptureFd::~CaptureFd() { finish(); }

std::string CaptureFd::finish() {
  std::string text;
  // Already finished: a second call, such as the destructor's, returns an empty text.
  if (saved_ < 0) return text;
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  // Reads from offset 0 by position, because the writes left the shared file offset at the end.
  for (off_t at = 0; (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(file_);
  file_ = -1;
  return text;
}

FeedStdin::FeedStdin(std::string_view bytes, Source source) {
  int fds[2] = {-1, -1};
  int read_end;
  if (source == Source::Pipe) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("feed stdin: no pipe");
    read_end = fds[0];
  } else {
    read_end = fds[1] = ::memfd_create("stdin", MFD_CLOEXEC);
    if (read_end < 0) throw std::runtime_error("feed stdin: no file");
  }
  // Nothing reads yet, so bytes for a pipe must fit its buffer or the write blocks.
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = ::write(fds[1], rest.data(), rest.size());
    if (n <= 0) throw std::runtime_error("feed stdin: cannot write");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closing the write end lets the reader meet the end of input; a file is rewound instead.
  if (source == Source::Pipe)
    ::close(fds[1]);
  else if (::lseek(read_end, 0, SEEK_SET) != 0)
    throw std::runtime_error("feed stdin: cannot rewind");
  saved_ = ::dup(0);
  if (saved_ < 0 || ::dup2(read_end, 0) < 0) throw std::runtime_error("feed stdin: cannot redirect");
  ::close(read_end);
}

FeedStdin::~FeedStdin() {
  ::dup2(saved_, 0);
  ::close(saved_);
}

}  // namespace test_support
