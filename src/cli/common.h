#pragma once
// What the front ends share: the error report.
#include "src/cli/errors.h"

namespace vizadi::cli {

// "error: " and the error's message, then one "info: caused by: " line per
// cause in chain order, then, when backtrace_wanted(), the captured
// backtrace (if any) on standard output. Never fails.
void print_error_report(const CliError& error);

// VELK_BACKTRACE is exactly "1", or a process argument, argument zero
// included, is exactly "-v" or "--verbose". Capture is decided apart from
// this (download/error_object.h): VELK_BACKTRACE=full captures, but prints
// only with -v.
bool backtrace_wanted();

}  // namespace vizadi::cli
