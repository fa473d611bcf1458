#include "src/cli/common.h"

#include <string_view>

#include "platform/args.h"
#include "platform/console.h"
#include "platform/env.h"
#include "src/cli/console/notify_display.h"
#include "src/cli/console/term.h"

namespace vizadi::cli {

CliResult<std::unique_ptr<Config>> config_from_env(bool verbose) {
  return CLI_TRY(build_config(make_notification_handler(verbose)));
}

bool backtrace_wanted() {
  if (platform::get_env("VELK_BACKTRACE") == "1") return true;
  // Reads the raw arguments, so it needs no parse result. Words are compared whole: a combined
  // form such as -vx does not count.
  for (const char* arg : platform::process_args()) {
    std::string_view a(arg);
    if (a == "-v" || a == "--verbose") return true;
  }
  return false;
}

void print_error_report(const CliError& error) {
  print_error(error.message());
  for (const auto* cause = error.cause(); cause != nullptr; cause = cause->cause())
    print_info("caused by: " + cause->message());
  if (!backtrace_wanted() || error.backtrace() == nullptr) return;
  print_info("backtrace:");
  (void)platform::write_stream(platform::Stream::Stdout, "\n" + error.backtrace()->to_string() + "\n");
}

}  // namespace vizadi::cli
