/*
 * Checks the console layer at three levels: ConsoleTerminal deciding whether styles go out, the
 * terminal object that writes ANSI sequences, and the print functions built for messages. Fake
 * terminals log styles as markers and can be told to refuse bold or colours, which exercises the
 * fallbacks. styled_line replays the order of calls a prefixed message makes and ignores their
 * results, so these tests judge by the text alone.
 */
#include "src/cli/console/term.h"

#include <gtest/gtest.h>

#include "tests/cli/fake_terminal.h"
#include "tests/support/capture.h"

namespace vizadi::cli {
namespace {

using testing::always_console;
using testing::fake_terminal;
using testing::FakeTerminalLog;
using testing::never_console;

// The printers' sequence on a terminal: colour, bold, prefix, reset, message.
void styled_line(ConsoleTerminal& term, Colour colour, std::string_view prefix, std::string_view message) {
  (void)term.set_colour(colour);
  (void)term.apply_attribute(text_attr::Bold{});
  (void)term.write(prefix);
  (void)term.reset_style();
  (void)term.write(message);
}

TEST(ConsoleTerminal, StylesOnlyOnAConsole) {
  FakeTerminalLog log;
  ConsoleTerminal off(Stream::Stderr, fake_terminal(log), never_console);
  styled_line(off, colour::BrightYellow, "warning: ", "m\n");
  EXPECT_EQ(log.text, "warning: m\n");

  // Both terminals write to the same log, so the first line has to go before the second is
  // compared.
  log.text.clear();
  ConsoleTerminal on(Stream::Stderr, fake_terminal(log), always_console);
  styled_line(on, colour::BrightYellow, "warning: ", "m\n");
  EXPECT_EQ(log.text, "<fg 11><bold>warning: <reset>m\n");
}

TEST(ConsoleTerminal, RefusedBoldBecomesBrightWhite) {
  using K = TermError::Kind;
  // Bold falls back to colour 15 for whatever reason it is refused, even an I/O error. The
  // fallback comes after the prefix's own <fg 9>, so the prefix ends up bright white instead of
  // red.
  for (K refusal : {K::NotSupported, K::ColourOutOfRange, K::Io}) {
    FakeTerminalLog log{.text = {}, .record_flush = false, .bold_refusal = refusal, .fg_refusal = {}};
    ConsoleTerminal on(Stream::Stderr, fake_terminal(log), always_console);
    styled_line(on, colour::BrightRed, "error: ", "m");
    EXPECT_EQ(log.text, "<fg 9><fg 15>error: <reset>m");
  }
}

TEST(ConsoleTerminal, RefusalsThatOnlyMeanCannotAreSuccess) {
  using K = TermError::Kind;
  struct Case {
    // An empty value means the fake terminal accepts that kind of call.
    std::optional<K> bold_refusal, fg_refusal;
    TextAttr attr;
    bool ok;
  };
  // In the first three cases bold is refused, so the result is that of the fallback colour; the
  // last three ask for a colour directly. Either way only an I/O error is reported as a failure.
  const Case cases[] = {
      {K::NotSupported, K::NotSupported, text_attr::Bold{}, true},
      {K::NotSupported, K::ColourOutOfRange, text_attr::Bold{}, true},
      {K::NotSupported, K::Io, text_attr::Bold{}, false},
      {{}, K::NotSupported, text_attr::Foreground{13}, true},
      {{}, K::ColourOutOfRange, text_attr::Foreground{13}, true},
      {{}, K::Io, text_attr::Foreground{13}, false},
  };
  for (const auto& c : cases) {
    FakeTerminalLog log{.text = {}, .record_flush = false, .bold_refusal = c.bold_refusal, .fg_refusal = c.fg_refusal};
    ConsoleTerminal on(Stream::Stdout, fake_terminal(log), always_console);
    EXPECT_EQ(on.apply_attribute(c.attr).has_value(), c.ok);
  }
}

// With no terminal object the styles are dropped, even though the console check says yes, and the
// text goes to the stream itself.
TEST(ConsoleTerminal, WithoutATerminalObjectTextStillGoesOut) {
  test_support::CaptureFd err(2);
  ConsoleTerminal term(Stream::Stderr, nullptr, always_console);
  styled_line(term, colour::BrightRed, "error: ", "plain\n");
  EXPECT_EQ(err.finish(), "error: plain\n");
}

TEST(ConsoleTerminal, AnsiSequences) {
  // Standard output captured into a file is no console: only the text.
  test_support::CaptureFd out(1);
  // The object writes its sequences even into this capture; holding styles back off a console is
  // ConsoleTerminal's part.
  auto term = open_terminal(Stream::Stdout);
  (void)term->fg(9);
  (void)term->fg(3);
  (void)term->attr(text_attr::Bold{});
  (void)term->reset();
  // Colours end at 15. The refused call writes nothing, so "x" follows the reset directly.
  auto out_of_range = term->fg(16);
  (void)term->write("x");
  // Colours 0 to 7 use codes from 30 and the bright ones from 90: 3 gives 33, and 9 gives 90 + (9
  // - 8) = 91.
  EXPECT_EQ(out.finish(), "\x1b[91m\x1b[33m\x1b[1m\x1b[0mx");
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().kind(), TermError::Kind::ColourOutOfRange);
}

TEST(Printers, PlainOffAConsole) {
  test_support::CaptureFd err(2);
  print_warning("w");
  print_error("e");
  print_info("i");
  print_verbose("v");
  print_debug("d");
  print_info("");
  print_info("a\nb");
  // Debug messages share the "verbose: " prefix. A message of several lines gets its prefix once,
  // on the first.
  EXPECT_EQ(err.finish(), "warning: w\nerror: e\ninfo: i\nverbose: v\nverbose: d\ninfo: \ninfo: a\nb\n");
}

}  // namespace
}  // namespace vizadi::cli
