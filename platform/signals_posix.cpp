#include <csignal>
#include <mutex>

#include "platform/signals.h"

namespace platform {

void ignore_broken_pipe_signal() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace platform
