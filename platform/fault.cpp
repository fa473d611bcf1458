/*
 * Keeps one process-wide table of injected failures, which take() consults on behalf of an
 * operation. fail_next and exit_at_change arm it and clear disarms it, all under the mutex; the
 * atomic `any` lets calls return without locking while nothing is armed.
 */
#include "platform/fault.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace platform::fault {
namespace {

// `skip` is used up before `count`: with skip 1 and count 2, the first call passes, the second and
// third fail, and the fourth passes.
struct Armed {
  int error = 0;
  unsigned skip = 0;
  unsigned count = 0;
};

constexpr std::size_t OPS = static_cast<std::size_t>(Op::Count);

// The seam's own state; untouched (and never locked) unless a test arms it.
struct Table {
  std::atomic<bool> any{false};
  std::mutex mutex;
  std::array<Armed, OPS> ops{};
  unsigned exit_countdown = 0;  // 0: no exit armed
  int exit_status = 0;
};

bool is_change(Op op) {
  switch (op) {
    case Op::Read:
    case Op::Sync:
    case Op::Metadata:
    case Op::Canonical:
    case Op::ReadDir:
    case Op::CurrentDir:
    case Op::Count: return false;
    // An operation added to Op counts as a change unless it is listed above.
    default: return true;
  }
}

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void fail_next(Op op, int error, unsigned count, unsigned skip) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.ops[static_cast<std::size_t>(op)] = {error, skip, count};
  t.any.store(true);
}

void exit_at_change(unsigned nth, int status) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.exit_countdown = nth;
  t.exit_status = status;
  t.any.store(true);
}

void clear() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.ops.fill({});
  t.exit_countdown = 0;
  t.any.store(false);
}

std::optional<std::error_code> take(Op op, bool writes) {
  Table& t = table();
  if (!t.any.load(std::memory_order_relaxed)) return std::nullopt;
  std::lock_guard lock(t.mutex);
  // The && chain reaches the decrement only for a change, so reads leave the countdown alone.
  // Armed with 2, it drops to 1 at the first change and ends the process at the second, before
  // that change is made.
  if (t.exit_countdown > 0 && writes && is_change(op) && --t.exit_countdown == 0) ::_exit(t.exit_status);
  Armed& a = t.ops[static_cast<std::size_t>(op)];
  if (a.count == 0) return std::nullopt;
  if (a.skip > 0) {
    --a.skip;
    return std::nullopt;
  }
  --a.count;
  return std::error_code(a.error, std::system_category());
}

}  // namespace platform::fault
