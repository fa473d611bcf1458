// A test-only program: opens a transaction on an installed prefix, changes
// it in every way a component install does, and then breaks off inside it.
// "panic": an internal failure, caught as the program catches it, through
// exit_status_catching_panic; the run must end with status 101 and leave
// the prefix as it was. "kill": the process is killed, leaving the
// transaction's journal for the next run to finish.
//
// Arguments: "panic" or "kill", the prefix, the temporary root.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <span>
#include <string_view>

#include "platform/args.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "src/cli/dispatch.h"
#include "src/dist/component/transaction.h"
#include "src/dist/prefix.h"
#include "src/temp.h"

namespace {

using namespace vizadi;
using namespace vizadi::dist::component;

// Stops the program at a failure that is not the one under test.
template <class T, class E>
T ok(std::expected<T, E> result) {
  if (!result) {
    std::fprintf(stderr, "unexpected failure: %s\n", result.error().message().c_str());
    std::_Exit(2);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

int break_inside_a_transaction() {
  const auto args = platform::process_args();
  if (args.size() != 4) return 2;
  const std::string_view how = args[1];
  const temp::Cfg temp_cfg{args[3], "", [](const TempNotification&) {}};
  const DistNotifyHandler notify = [](const DistNotification&) {};
  Transaction tx = ok(Transaction::open(dist::InstallPrefix::from(args[2]), temp_cfg, notify));
  ok(transaction_remove_file(tx, "velkc", "bin/velkc.exe"));
  auto added = ok(transaction_add_file(tx, "velkc", "bin/new/extra.exe"));
  constexpr std::string_view text = "half written";
  ok(added.write_all(std::as_bytes(std::span(text))));
  ok(transaction_modify_file(tx, "lib/velklib/components"));
  ok(platform::write_file_atomically(tx.prefix().abs_path("lib/velklib/components"), std::as_bytes(std::span(text))));
  if (how == "kill") ::raise(SIGKILL);
  panic("assertion failed: the impossible happened mid-install");
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_broken_pipe_signal();
  platform::set_process_args(argc, argv);
  return cli::exit_status_catching_panic(break_inside_a_transaction);
}
