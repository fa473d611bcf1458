#include "src/cli/console/term.h"

#include <fmt/format.h>

#include <string>

#include "base/overloaded.h"
#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

bool is_refusal(const TermError& e) {
  return e.kind() == TermError::Kind::NotSupported || e.kind() == TermError::Kind::ColourOutOfRange;
}

class AnsiTerminal final : public Terminal {
 public:
  explicit AnsiTerminal(Stream stream) : stream_(stream) {}

  TermResult fg(Colour colour) override {
    if (colour >= 16) return std::unexpected(TermError::colour_out_of_range());
    return sequence(colour < 8 ? fmt::format("\x1b[{}m", 30 + colour) : fmt::format("\x1b[{}m", 90 + colour - 8));
  }
  TermResult attr(const TextAttr& attr) override {
    return std::visit(base::overloaded{
                          [&](text_attr::Bold) { return sequence("\x1b[1m"); },
                          [&](text_attr::Foreground f) { return fg(f.colour); },
                      },
                      attr);
  }
  TermResult reset() override { return sequence("\x1b[0m"); }
  TermResult carriage_return() override { return sequence("\r"); }
  IoResult<> write(std::string_view text) override {
    return utils::raw::io_result(platform::write_stream(stream_, text));
  }
  // Writes are unbuffered.
  IoResult<> flush() override { return {}; }

 private:
  TermResult sequence(std::string_view text) {
    if (auto written = write(text); !written) return std::unexpected(TermError(std::move(written).error()));
    return {};
  }

  Stream stream_;
};

void print_line(std::optional<Colour> colour, std::string_view prefix, std::string_view message) {
  auto term = ConsoleTerminal::stderr();
  if (colour) (void)term.set_colour(*colour);
  (void)term.apply_attribute(text_attr::Bold{});
  (void)term.write(prefix);
  (void)term.reset_style();
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  (void)term.write(line);
}

}  // namespace

std::string TermError::message() const {
  switch (kind_) {
    case Kind::NotSupported: return "operation not supported by the terminal";
    case Kind::ColourOutOfRange: return "colour is out of range for the terminal";
    case Kind::Io: break;
  }
  return io_->message();
}

std::string TermError::description() const {
  if (kind_ == Kind::Io) return io_->description();
  return message();
}

std::unique_ptr<Terminal> open_terminal(Stream stream) { return std::make_unique<AnsiTerminal>(stream); }

TermResult ConsoleTerminal::set_colour(Colour colour) {
  if (!styled()) return {};
  return object_->fg(colour);
}

TermResult ConsoleTerminal::apply_attribute(const TextAttr& attr) {
  if (!styled()) return {};
  auto applied = object_->attr(attr);
  if (applied) return {};
  if (std::holds_alternative<text_attr::Bold>(attr)) {
    auto white = object_->fg(colour::BrightWhite);
    if (!white && !is_refusal(white.error())) return white;
    return {};
  }
  if (is_refusal(applied.error())) return {};
  return applied;
}

TermResult ConsoleTerminal::reset_style() {
  if (!styled()) return {};
  return object_->reset();
}

IoResult<> ConsoleTerminal::write(std::string_view text) {
  // Texts from a server pass through here: only the styling calls may
  // steer the terminal.
  const std::string shown = utils::escape_control_chars(text);
  if (object_) return object_->write(shown);
  return utils::raw::io_result(platform::write_stream(stream_, shown));
}

void print_warning(std::string_view message) { print_line(colour::BrightYellow, "warning: ", message); }
void print_error(std::string_view message) { print_line(colour::BrightRed, "error: ", message); }
void print_info(std::string_view message) { print_line(std::nullopt, "info: ", message); }
void print_verbose(std::string_view message) { print_line(colour::BrightMagenta, "verbose: ", message); }
void print_debug(std::string_view message) { print_line(colour::BrightBlue, "verbose: ", message); }

}  // namespace vizadi::cli
