/*
 * Feeds prepared bytes to standard input and checks what the prompt functions return, what they
 * print and how much input they consume. read_prompt_line is tested first, since the expected
 * answers of ask_yes_no and ask_question follow its rules for line ends and failures. Both
 * descriptors are process-wide: FeedStdin and CaptureFd take them over for one case at a time, and
 * the captured output is collected before the assertions.
 */
#include "src/cli/console/prompts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace vizadi::cli {
namespace {

using test_support::CaptureFd;
using test_support::FeedStdin;

// End of input, invalid UTF-8 and a failing read all give this one message.
constexpr std::string_view READ_FAILURE = "unable to read from stdin for confirmation";

TEST(ReadPromptLine, OneLineWithoutItsLineEnd) {
  struct Case {
    std::string input;
    std::optional<std::string> line;  // none: the read fails
  };
  // Just one "\r" is removed, and only in front of "\n": "two cr\r\r\n" keeps one, and a final
  // "\r" without "\n" stays. A last line without a line end still counts, but a UTF-8 sequence cut
  // short fails.
  const std::vector<Case> cases = {
      {"\n", ""},
      {"stable\n", "stable"},
      {"  spaced  \n", "  spaced  "},
      {"crlf\r\n", "crlf"},
      {"two cr\r\r\n", "two cr\r"},
      {"last line", "last line"},
      {"lone cr at the end\r", "lone cr at the end\r"},
      {"first\nsecond\n", "first"},
      {"caf\xc3\xa9\n", "caf\xc3\xa9"},
      {"", std::nullopt},
      {"\xff\xfe\n", std::nullopt},
      {"cut \xc3", std::nullopt},
  };
  for (auto source : {FeedStdin::Source::Pipe, FeedStdin::Source::File}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.input));
      FeedStdin in(c.input, source);
      auto line = read_prompt_line();
      if (c.line) {
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(line.has_value()) << line.error().message();
        EXPECT_EQ(*line, *c.line);
      } else {
        ASSERT_FALSE(line.has_value());
        EXPECT_EQ(line.error().message(), READ_FAILURE);
        EXPECT_EQ(line.error().cause(), nullptr);
      }
    }
  }
}

TEST(ReadPromptLine, ReadErrorFails) {
  // Descriptor 0 is put back before the first assertion; a failing ASSERT returns from the test
  // and would leave later tests without standard input.
  int saved = ::dup(0);
  ::close(0);  // reading gives EBADF
  auto line = read_prompt_line();
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().message(), READ_FAILURE);
}

// Whatever reads standard input next (another prompt, a child) gets the rest.
TEST(ReadPromptLine, TakesNothingPastTheLine) {
  // What is read too far from a pipe cannot be given back, so the reader has to stop right at the
  // line end there.
  for (auto source : {FeedStdin::Source::Pipe, FeedStdin::Source::File}) {
    FeedStdin in("1\nrest\n", source);
    ASSERT_EQ(read_prompt_line().value(), "1");
    char buf[16];
    // Reads the descriptor directly, so bytes held in some buffer of the process would be missing
    // from the five of "rest\n".
    ASSERT_EQ(::read(0, buf, sizeof buf), 5);
    EXPECT_EQ(std::string_view(buf, 5), "rest\n");
  }
}

TEST(AskYesNo, AnswersAndTheEmptyLineAfterThem) {
  struct Case {
    std::string input;
    bool default_yes;
    bool yes;
  };
  // Only "y" and "Y" mean yes, and an empty line takes the default. In the other cases the default
  // is the opposite of the expected answer, so falling back to it would fail. "y\r" has no "\n",
  // keeps its "\r" and is therefore a no.
  const Case cases[] = {
      {"\n", true, true},          {"\n", false, false},   {"y\n", false, true},   {"Y\n", false, true},
      {"y\r\n", false, true},      {"yes\n", true, false}, {"YES\n", true, false}, {"Yes\n", true, false},
      {"n\n", true, false},        {" y\n", true, false},  {"Y \n", true, false},  {"y\r", true, false},
      {"whatever\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    FeedStdin in(c.input);
    CaptureFd out(1);
    auto answer = ask_yes_no("Continue? (Y/n)", c.default_yes);
    EXPECT_EQ(out.finish(), "Continue? (Y/n) \n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.yes);
  }
}

// The prompt has already been printed when reading fails, so the output stops right after its
// space.
TEST(AskYesNo, EndOfInputFailsWithoutTheEmptyLine) {
  for (std::string input : {"", "\x80\n"}) {
    FeedStdin in(input);
    CaptureFd out(1);
    auto answer = ask_yes_no("Continue? (y/N)", false);
    EXPECT_EQ(out.finish(), "Continue? (y/N) ");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message(), READ_FAILURE);
  }
}

TEST(AskQuestion, AnswerOrDefault) {
  struct Case {
    std::string input;
    std::string answer;
  };
  // An empty line, with or without "\r", takes the default. A single space is an answer, since
  // nothing is trimmed.
  const Case cases[] = {{"\n", "stable"}, {"\r\n", "stable"}, {"nightly\n", "nightly"}, {" \n", " "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    FeedStdin in(c.input);
    CaptureFd out(1);
    auto answer = ask_question("Default toolchain? (stable/beta/nightly/none)", "stable");
    EXPECT_EQ(out.finish(), "Default toolchain? (stable/beta/nightly/none)\n\n");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
  }

  // End of input is a failure and does not fall back to the default.
  FeedStdin in("");
  CaptureFd out(1);
  auto answer = ask_question("Default host triple?", "x86_64-pc-windows-msvc");
  EXPECT_EQ(out.finish(), "Default host triple?\n");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), READ_FAILURE);
}

}  // namespace
}  // namespace vizadi::cli
