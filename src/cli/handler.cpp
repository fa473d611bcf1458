/*
 * Builds the Msg error for a command that this build does not offer.
 */
#include "src/cli/handler.h"

#include <string>

namespace vizadi::cli {

CliError not_available_yet(std::string_view command) {
  return CliError::msg("the '" + std::string(command) + "' command is not available in this build yet");
}

}  // namespace vizadi::cli
