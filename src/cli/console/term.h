#pragma once
// The console's styling layer: the terminal facility (16 numbered colours,
// bold, reset, text) for one standard stream, `ConsoleTerminal`, which styles
// only when its stream is a console, and the four diagnostic printers.
// Styling is cosmetic: no styling or write failure ever reaches a printer's
// caller.
//
// Every text for a person goes through platform::write_stream, unbuffered;
// the program never writes its standard streams through stdio, so texts
// keep their order whatever writes them.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error_object.h"
#include "platform/console.h"
#include "src/utils/raw.h"

namespace vizadi::cli {

using platform::Stream;

// A colour of the 16-colour palette.
using Colour = std::uint8_t;
namespace colour {
inline constexpr Colour BrightRed = 9;
inline constexpr Colour BrightGreen = 10;
inline constexpr Colour BrightYellow = 11;
inline constexpr Colour BrightBlue = 12;
inline constexpr Colour BrightMagenta = 13;
inline constexpr Colour BrightWhite = 15;
}  // namespace colour

namespace text_attr {
struct Bold {};
struct Foreground {
  Colour colour;
};
}  // namespace text_attr
using TextAttr = std::variant<text_attr::Bold, text_attr::Foreground>;

// A styling operation the terminal refused, or the I/O error that stopped it.
class TermError final : public base::ErrorObject {
 public:
  enum class Kind { NotSupported, ColourOutOfRange, Io };

  static TermError not_supported() { return TermError(Kind::NotSupported); }
  static TermError colour_out_of_range() { return TermError(Kind::ColourOutOfRange); }
  explicit TermError(base::IoError error) : kind_(Kind::Io), io_(std::move(error)) {}

  Kind kind() const { return kind_; }
  std::string message() const override;
  std::string description() const override;
  // The I/O error of kind Io.
  const base::ErrorObject* cause() const override { return io_ ? &*io_ : nullptr; }

 private:
  explicit TermError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<base::IoError> io_;
};

using TermResult = std::expected<void, TermError>;
using utils::raw::IoResult;

// A terminal object of the terminal facility, for one standard stream.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual TermResult fg(Colour colour) = 0;
  virtual TermResult attr(const TextAttr& attr) = 0;
  // Colours and attributes back to the defaults.
  virtual TermResult reset() = 0;
  virtual TermResult carriage_return() = 0;
  // The whole text.
  virtual IoResult<> write(std::string_view text) = 0;
  virtual IoResult<> flush() = 0;
};

// The facility's terminal for a stream, styling with ANSI SGR sequences;
// null when it has none.
std::unique_ptr<Terminal> open_terminal(Stream stream);

// Styling for one stream, done only when the stream is a console (asked at
// each operation) and a terminal object exists; text is always written.
class ConsoleTerminal {
 public:
  using ConsoleTest = bool (*)(Stream);

  // (glibc defines stdout and stderr as macros naming themselves.)
  static ConsoleTerminal stdout() { return ConsoleTerminal(Stream::Stdout, open_terminal(Stream::Stdout)); }
  static ConsoleTerminal stderr() { return ConsoleTerminal(Stream::Stderr, open_terminal(Stream::Stderr)); }
  // A given terminal object (or none) and console test, for tests.
  ConsoleTerminal(Stream stream, std::unique_ptr<Terminal> object, ConsoleTest is_console = platform::is_console)
      : stream_(stream), object_(std::move(object)), is_console_(is_console) {}

  TermResult set_colour(Colour colour);
  // A refused Bold falls back to bright white; a refusal that only means
  // "cannot do that" is success.
  TermResult apply_attribute(const TextAttr& attr);
  TermResult reset_style();
  // Through the terminal object when there is one, else straight to the
  // stream; control characters but line feed and tab are written as
  // escapes (utils::escape_control_chars).
  IoResult<> write(std::string_view text);

 private:
  bool styled() const { return object_ != nullptr && is_console_(stream_); }

  Stream stream_;
  std::unique_ptr<Terminal> object_;
  ConsoleTest is_console_;
};

// One line on standard error: the prefix ("warning: ", "error: ", "info: ",
// "verbose: "), bold and coloured on a console, then the message with its
// control characters escaped (ConsoleTerminal::write) and "\n". They never
// fail.
void print_warning(std::string_view message);
void print_error(std::string_view message);
void print_info(std::string_view message);
// For the notification display only.
void print_verbose(std::string_view message);
// The installer's line for VIZADI_DEBUG: "verbose: " in bright blue.
void print_debug(std::string_view message);

}  // namespace vizadi::cli
