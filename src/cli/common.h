#pragma once
// What the front ends share: the set-up of the configuration root and the
// error report.
#include <memory>

#include "src/cli/cli_errors.h"
#include "src/toolchain/config.h"

namespace vizadi::cli {

// The front ends' set-up step: the notification display (verbose lines
// shown with the flag) and the configuration root built with it.
CliResult<std::unique_ptr<Config>> config_from_env(bool verbose);

// "error: " and the error's message, then one "info: caused by: " line per
// cause in chain order, then, when backtrace_wanted(), the captured
// backtrace (if any) on standard output. Never fails.
void print_error_report(const CliError& error);

// VELK_BACKTRACE is exactly "1", or a process argument, argument zero
// included, is exactly "-v" or "--verbose". Capture is decided apart from
// this (base/error_object.h): VELK_BACKTRACE=full captures, but prints
// only with -v.
bool backtrace_wanted();

}  // namespace vizadi::cli
