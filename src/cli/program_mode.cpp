#include "src/cli/program_mode.h"

#include <exception>
#include <filesystem>
#include <string>

#include "platform/args.h"
#include "platform/console.h"
#include "src/cli/common.h"
#include "src/errors.h"
#include "src/toolchain/recursion.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

int report_panic(std::string_view message) {
  (void)platform::write_stream(platform::Stream::Stderr, std::string(message) + "\n");
  return 101;
}

}  // namespace

CliResult<ProgramMode> program_mode() {
  auto args = platform::process_args();
  if (args.empty()) return std::unexpected(CliError(cli_kind::NoExeName{}));
  auto stem = program_file_stem(args[0]);
  if (!stem || !utils::is_valid_utf8(*stem)) return std::unexpected(CliError(cli_kind::NoExeName{}));
  if (*stem == "vizadi") return ProgramMode::Vizadi;
  if (stem->starts_with("vizadi-setup") || stem->starts_with("vizadi-init")) return ProgramMode::Installer;
  if (stem->starts_with("vizadi-gc-")) return ProgramMode::UninstallFinish;
  return ProgramMode::Proxy;
}

CliResult<> check_recursion_depth() {
  if (recursion_count() >= RECURSION_LIMIT) return std::unexpected(CliError(cli_kind::InfiniteRecursion{}));
  return {};
}

int exit_status(const CliResult<>& result) {
  if (result) return 0;
  print_error_report(result.error());
  return 1;
}

int exit_status_catching_panic(int (*body)()) {
  try {
    return body();
  } catch (const Panic& panic) {
    return report_panic(panic.message());
  } catch (const std::exception& e) {
    return report_panic(e.what());
  }
}

std::optional<std::string_view> program_file_name(std::string_view path) {
  constexpr char separator = std::filesystem::path::preferred_separator;
  for (;;) {
    while (path.ends_with(separator)) path.remove_suffix(1);
    auto slash = path.rfind(separator);
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
}

std::optional<std::string_view> program_file_stem(std::string_view path) {
  auto name = program_file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

}  // namespace vizadi::cli
