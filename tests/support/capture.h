#pragma once
// Captures what the code under test writes to a standard stream of this
// process, for one scope. Keep the scope to the call under test: a failing
// check inside it would be captured as well. FeedStdin is the other way
// round: standard input holds the given bytes, for one scope.
#include <string>
#include <string_view>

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

// Standard input reads the bytes, then its end: through a pipe (which is
// filled at once, so keep the bytes well under 64 KiB) or from a file.
class FeedStdin {
 public:
  enum class Source { Pipe, File };

  explicit FeedStdin(std::string_view bytes, Source source = Source::Pipe);
  ~FeedStdin();
  FeedStdin(const FeedStdin&) = delete;
  FeedStdin& operator=(const FeedStdin&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace test_support
