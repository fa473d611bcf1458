#include <atomic>
#include <csignal>

#include "platform/signals.h"

namespace platform {

void ignore_broken_pipe_signal() {
  // A flag, not std::call_once: that costs the proxy a system call.
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
