#include "src/cli/console/update_summary.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/process.h"
#include "src/cli/console/term.h"
#include "src/toolchain/tool_command.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

struct Status {
  std::string_view word;
  std::optional<Colour> colour;
};

Status status_of(const Result<InstallOutcome>& outcome) {
  if (!outcome) return {"update failed", colour::BrightRed};
  switch (*outcome) {
    case InstallOutcome::Updated: return {"updated", colour::BrightGreen};
    case InstallOutcome::Installed: return {"installed", colour::BrightGreen};
    case InstallOutcome::Unchanged: break;
  }
  return {"unchanged", std::nullopt};
}

struct Line {
  std::string_view name;
  Status status;
  std::size_t width;  // bytes of the name and the word, and the blank between
  std::string version;
};

// The first line of a compiler's output without its line end, or none when
// it is not UTF-8.
std::optional<std::string> first_line(std::string_view out) {
  std::string line(out.substr(0, out.find('\n')));
  if (!utils::is_valid_utf8(line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace

std::string probe_velkc_version(const Toolchain& toolchain, std::chrono::milliseconds limit) {
  if (!toolchain_exists(toolchain)) return "(toolchain not installed)";
  const auto velkc = toolchain_binary_path(toolchain, "velkc");
  if (!utils::raw::is_file(velkc)) return "(velkc does not exist)";
  const std::string failed = "(error reading velkc version)";
  platform::Command command(velkc);
  command.arg("--version")
      .set_stdin(platform::Stdio::Null)
      .set_stdout(platform::Stdio::Pipe)
      .set_stderr(platform::Stdio::Pipe);
  if (!set_library_paths(toolchain, command)) return failed;
  auto child = platform::spawn(command);
  if (!child) return failed;
  auto output = child->wait_with_output(limit);
  if (!output) return failed;
  if (!output->status) return "(timeout reading velkc version)";
  if (*output->status != 0) return failed;
  return first_line(output->out).value_or(failed);
}

void print_update_summary(Config& cfg, std::span<const ToolchainUpdate> entries) {
  std::vector<Line> lines;
  for (const auto& [name, outcome] : entries) {
    auto toolchain = toolchain_by_name(cfg, name, false);
    if (!toolchain) panic("a toolchain just handled has no name: " + toolchain.error().message());
    const Status status = status_of(outcome);
    lines.push_back({name, status, name.size() + status.word.size() + 1, probe_velkc_version(*toolchain)});
  }
  std::size_t max = 0;
  for (const auto& line : lines) max = std::max(max, line.width);

  // Styling and writes are cosmetic here: nothing stops the table.
  auto out = ConsoleTerminal::stdout();
  for (const auto& line : lines) {
    (void)out.write("  " + std::string(max - line.width, ' '));
    (void)out.apply_attribute(text_attr::Bold{});
    (void)out.write(std::string(line.name) + " ");
    if (line.status.colour) (void)out.set_colour(*line.status.colour);
    (void)out.write(line.status.word);
    (void)out.reset_style();
    (void)out.write(" - " + line.version + "\n");
  }
  (void)out.write("\n");
}

void print_toolchain_update_summary(Config& cfg, std::string_view name, InstallOutcome outcome) {
  const ToolchainUpdate entry{std::string(name), outcome};
  print_update_summary(cfg, std::span(&entry, 1));
}

}  // namespace vizadi::cli
