#include <cstddef>

#include "platform/args.h"

namespace platform {
namespace {

int arg_count = 0;
char** arg_values = nullptr;

}  // namespace

void set_process_args(int argc, char** argv) {
  arg_count = argc > 0 && argv != nullptr ? argc : 0;
  arg_values = argv;
}

char** process_arg_block() { return arg_values; }

std::span<char* const> process_args() {
  if (arg_count == 0) return {};
  return {arg_values, static_cast<std::size_t>(arg_count)};
}

}  // namespace platform
