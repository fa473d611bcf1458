#pragma once
// A terminal object that records what it is asked to do, as one text:
// "<fg 9>", "<bold>", "<reset>", "\r", written text as it is; "<flush>" only
// where asked for.
#include <memory>
#include <optional>
#include <string>

#include "src/cli/console/markdown.h"
#include "src/cli/console/term.h"

namespace vizadi::cli::testing {

struct FakeTerminalLog {
  std::string text;
  bool record_flush = false;
  // Answers for the styling operations; none: success.
  std::optional<TermError::Kind> bold_refusal;
  std::optional<TermError::Kind> fg_refusal;
};

inline TermResult refusal(TermError::Kind kind) {
  switch (kind) {
    case TermError::Kind::NotSupported: return std::unexpected(TermError::not_supported());
    case TermError::Kind::ColourOutOfRange: return std::unexpected(TermError::colour_out_of_range());
    case TermError::Kind::Io: break;
  }
  return std::unexpected(TermError(base::IoError(std::make_error_code(std::errc::io_error))));
}

class FakeTerminal final : public Terminal {
 public:
  explicit FakeTerminal(FakeTerminalLog& log) : log_(log) {}

  TermResult fg(Colour colour) override {
    if (log_.fg_refusal) return refusal(*log_.fg_refusal);
    log_.text += "<fg " + std::to_string(colour) + ">";
    return {};
  }
  TermResult attr(const TextAttr& attr) override {
    if (const auto* f = std::get_if<text_attr::Foreground>(&attr)) return fg(f->colour);
    if (log_.bold_refusal) return refusal(*log_.bold_refusal);
    log_.text += "<bold>";
    return {};
  }
  TermResult reset() override {
    log_.text += "<reset>";
    return {};
  }
  TermResult carriage_return() override {
    log_.text += "\r";
    return {};
  }
  IoResult<> write(std::string_view text) override {
    log_.text += text;
    return {};
  }
  IoResult<> flush() override {
    if (log_.record_flush) log_.text += "<flush>";
    return {};
  }

 private:
  FakeTerminalLog& log_;
};

inline std::unique_ptr<Terminal> fake_terminal(FakeTerminalLog& log) { return std::make_unique<FakeTerminal>(log); }

inline bool always_console(Stream) { return true; }
inline bool never_console(Stream) { return false; }

// What render_markdown writes for the text on standard output off a console.
inline std::string shown_markdown(std::string_view markdown) {
  FakeTerminalLog log;
  ConsoleTerminal term(Stream::Stdout, fake_terminal(log), never_console);
  render_markdown(term, markdown);
  return log.text;
}

}  // namespace vizadi::cli::testing
