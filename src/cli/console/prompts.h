#pragma once
// The installer's and uninstaller's questions: one line read from standard
// input per answer, the question on standard output. End of input is a
// failure, never an empty answer, so a prompt never takes its default when
// nothing can be read.
#include <string>
#include <string_view>

#include "src/cli/cli_errors.h"

namespace vizadi::cli {

// One line of standard input without its "\n" (and a "\r" before that
// "\n"), otherwise unchanged. Fails with "unable to read from stdin for
// confirmation" at the end of input, on a read error and for a line that is
// not UTF-8.
CliResult<std::string> read_prompt_line();

// The question and a space, then one line: empty gives the default, exactly
// "y" or "Y" gives yes (true), anything else no; then an empty line. The
// caller shows the default in the question, as in "Continue? (Y/n)".
CliResult<bool> ask_yes_no(std::string_view question, bool default_yes);

// The question on a line of its own, then one line, then an empty line; an
// empty answer gives the default.
CliResult<std::string> ask_question(std::string_view question, std::string_view default_answer);

}  // namespace vizadi::cli
