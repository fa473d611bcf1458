#include "src/cli/console/prompts.h"

#include "platform/console.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

// Asking never fails; only reading can. Standard output is unbuffered, so
// the question is out before the read begins.
void say(std::string_view text) { (void)platform::write_stream(Stream::Stdout, text); }

}  // namespace

CliResult<std::string> read_prompt_line() {
  auto line = platform::read_stdin_line();
  if (!line || line->empty() || !utils::is_valid_utf8(*line))
    return std::unexpected(CliError::msg("unable to read from stdin for confirmation"));
  if (line->ends_with('\n')) {
    line->pop_back();
    if (line->ends_with('\r')) line->pop_back();
  }
  return std::move(*line);
}

CliResult<bool> ask_yes_no(std::string_view question, bool default_yes) {
  say(std::string(question) + " ");
  std::string answer = CLI_TRY(read_prompt_line());
  bool yes = answer.empty() ? default_yes : answer.size() == 1 && (answer[0] == 'y' || answer[0] == 'Y');
  say("\n");
  return yes;
}

CliResult<std::string> ask_question(std::string_view question, std::string_view default_answer) {
  say(std::string(question) + "\n");
  auto answer = CLI_TRY(read_prompt_line());
  say("\n");
  if (answer.empty()) return std::string(default_answer);
  return answer;
}

}  // namespace vizadi::cli
