/*
 * Each test renders Markdown through render_markdown onto a fake terminal and compares the
 * recorded text byte for byte. A call to rendered makes its own log and terminal, so cases share
 * no state, and check runs a table of cases through it. The console flag decides whether styles
 * reach the log as markers such as <bold>, or leave only the text. The last test goes the other
 * way round: it puts awkward values through the escaping helpers and expects the renderer to give
 * them back as they were.
 */
#include "src/cli/console/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/fake_terminal.h"

namespace vizadi::cli {
namespace {

using testing::always_console;
using testing::fake_terminal;
using testing::FakeTerminalLog;
using testing::never_console;

// The log is declared before the terminal that writes to it, so it is destroyed after it. Console
// is off by default; a test that looks for style markers, or wants to prove there are none, has to
// pass true.
std::string rendered(std::string_view markdown, bool console = false) {
  FakeTerminalLog log;
  ConsoleTerminal term(Stream::Stdout, fake_terminal(log), console ? always_console : never_console);
  render_markdown(term, markdown);
  return log.text;
}

// The separator goes before every word but the first, so nothing trails: n words of w bytes take n
// * w + n - 1 bytes.
std::string repeated(std::string_view word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(i ? " " : "").append(word);
  return out;
}

struct Case {
  std::string name;
  std::string markdown;
  std::string output;
};

// EXPECT rather than ASSERT lets the remaining cases run after a failure, and the trace names the
// one that failed.
void check(const std::vector<Case>& cases, bool console) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rendered(c.markdown, console), c.output);
  }
}

// Output begins with a line end and blocks are kept apart by one empty line. Inline parts that
// show nothing leave the text around them alone, so dropping "strong" from "a **strong** b" leaves
// two spaces.
TEST(RenderMarkdown, BlocksAndSpacing) {
  check(
      {
          {"empty text", "", ""},
          {"every block starts with a line end", "one", "\none\n"},
          {"paragraphs apart by one empty line", "one\n\ntwo\n", "\none\n\ntwo\n"},
          {"header", "# Head line\ntext", "\nHead line\n\ntext\n"},
          {"setext header", "Head\n====", "\nHead\n"},
          {"a line end in a paragraph is one separator", "word\nword", "\nword word\n"},
          {"inner spaces stay", "a  b", "\na  b\n"},
          {"any white space separates words",
           "a\tb\xc2\xa0"
           "c",
           "\na b c\n"},
          {"code span spaced by the text around it", "run `vizadi self update` now", "\nrun vizadi self update now\n"},
          {"code span joined to what follows", "`vizadi`'s home", "\nvizadi's home\n"},
          {"code spans on either side of a line end", "`a`\n`b`", "\na b\n"},
          {"strong text disappears", "a **strong** b __too__ c", "\na  b  c\n"},
          {"a hard line break shows nothing", "one  \ntwo", "\nonetwo\n"},
          {"links and images show nothing", "[link](https://example.com) ![image](i.png) end", "\nend\n"},
      },
      false);
}

// A dropped block must leave no spacing behind either: around the rule, "before" and "after" are
// still one empty line apart.
TEST(RenderMarkdown, UnsupportedBlocksShowNothing) {
  check(
      {
          {"block quote", "> quoted\n\nafter", "\nafter\n"},
          {"ordered list", "1. one\n2. two\n\nafter", "\nafter\n"},
          {"rule", "before\n\n---\n\nafter", "\nbefore\n\nafter\n"},
          {"html block", "<div>\nraw\n</div>\n\nafter", "\nafter\n"},
      },
      false);
}

TEST(RenderMarkdown, WrapsBetweenWordsAt79Columns) {
  // 16 words of four letters fill 79 columns exactly: no separator is
  // written at the limit. One more letter does not fit, and the separator
  // stays at the end of the line.
  std::string full = repeated("abcd", 16);
  // The expected lines below rest on this width: 16 * 4 letters + 15 separators = 79.
  ASSERT_EQ(full.size(), 79u);
  // 15 words take 74 bytes and the separator makes 75, so a four-letter word would end at 79 while
  // "efghi" would end at 80 and has to wrap.
  std::string beyond = repeated("abcd", 15);
  // Three letters in six bytes. Counted as characters, twelve such words would take 47 columns and
  // fit on one line; counted in bytes, the twelfth would end at 83, so it wraps.
  const std::string E3 = "\xc3\xa9\xc3\xa9\xc3\xa9";
  check(
      {
          {"exactly full", full, "\n" + full + "\n"},
          {"full, then a word", full + " next", "\n" + full + "\nnext\n"},
          {"one byte over", beyond + " efghi", "\n" + beyond + " \nefghi\n"},
          {"a long word keeps its own line", "short " + std::string(100, 'x') + " end",
           "\nshort \n" + std::string(100, 'x') + "\nend\n"},
          {"a long word at the start", std::string(90, 'y'), "\n" + std::string(90, 'y') + "\n"},
          // 11 words of three two-byte letters take 76 bytes, but only 43 characters.
          {"columns count bytes", repeated(E3, 12), "\n" + repeated(E3, 11) + " \n" + E3 + "\n"},
      },
      false);
}

// Indentation counts towards the 79 columns. Sixteen "item" words would fill a line exactly, but
// two columns of indentation push the sixteenth to 81, so 15 stay. At four columns the 15 words
// end at 78, which still leaves room for the trailing separator.
TEST(RenderMarkdown, ListsAndCodeBlocksIndent) {
  std::string words = repeated("item", 20);  // 99 columns
  check(
      {
          {"items two columns in", "- one\n- two\n", "\n  one\n  two\n"},
          {"continuation lines two columns in", "- " + words,
           "\n  " + repeated("item", 15) + " \n  " + repeated("item", 5) + "\n"},
          {"nested items four columns in", "- outer\n  - " + words,
           "\n\n  outer\n\n    " + repeated("item", 15) + " \n    " + repeated("item", 5) + "\n\n"},
          {"a loose item of one paragraph is its text", "- one\n\n- two\n", "\n  one\n  two\n"},
          {"code lines two columns in, empty ones only indented",
           "text\n\n    first line\n\n    third  line, not wrapped " + words + "\n\nafter",
           "\ntext\n\n  first line\n  \n  third  line, not wrapped " + words + "\n\nafter\n"},
          {"fenced code: crlf ends a line, a final line end starts no line", "```\na\r\nb\n```", "\n  a\n  b\n"},
          {"code in an item, two columns further in", "- text\n\n      code\n", "\n\n  text\n\n    code\n\n"},
      },
      false);
}

TEST(RenderMarkdown, StylesOnlyOnAConsole) {
  // A reset clears the colour together with the bold, so after the inner code span the outer <fg
  // 9> has to be written again before " c".
  const std::vector<Case> on = {
      {"header bold", "# Head", "<bold>\nHead\n<reset>"},
      {"emphasis in colour 9", "*one* and _two_", "\n<fg 9>one<reset> and <fg 9>two<reset>\n"},
      {"inline code bold", "run `it`.", "\nrun <bold>it<reset>.\n"},
      {"the outer style comes back", "*a `b` c*", "\n<fg 9>a <bold>b<reset><fg 9> c<reset>\n"},
  };
  check(on, true);
  // The same sources as above; the expected texts are those above with the markers taken out.
  const std::vector<Case> off = {
      {"header", "# Head", "\nHead\n"},
      {"emphasis", "*one* and _two_", "\none and two\n"},
      {"inline code", "run `it`.", "\nrun it.\n"},
      {"nested", "*a `b` c*", "\na b c\n"},
  };
  check(off, false);
}

// Values put into a template show exactly as written.
TEST(MarkdownValues, ShowAsWritten) {
  // Every segment holds something Markdown would otherwise interpret: emphasis, a code span, a
  // tag, an entity, a backslash escape, a link and a header mark.
  const std::string path = R"(/home/a_b/*c*/__d__/`e`/<f>/&amp;/\g/[h](i)/# j)";
  // The console is on so that a character taken as markup would show up as a style marker, not
  // just as a missing character.
  EXPECT_EQ(rendered("at " + markdown_text(path) + " now", true), "\nat " + path + " now\n");
  EXPECT_EQ(rendered("at " + markdown_text("two\nlines"), true), "\nat two lines\n");

  struct Code {
    std::string value, shown;
  };
  // Spaces at the edges and runs of backticks must survive, though Markdown gives both a meaning
  // in code spans. Each line end character becomes a space of its own, so "\r\n" shows as two.
  const std::vector<Code> codes = {
      {path, path},         {"`tick`", "`tick`"}, {"a ``b`` c", "a ``b`` c"}, {" lead", " lead"}, {"trail ", "trail "},
      {" both ", " both "}, {"   ", "   "},       {"a\nb\r\nc", "a b  c"},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(rendered("x " + markdown_code(c.value) + " y"), "\nx " + c.shown + " y\n");
  }
  EXPECT_EQ(markdown_code(""), "");

  // Only one line end is added before "after", yet it comes out as a paragraph of its own, so the
  // helper's result has to close the block itself. Here "\r\n" and a lone "\r" each end one line,
  // unlike in markdown_code.
  EXPECT_EQ(rendered("at:\n\n" + markdown_code_block(path) + "\nafter", true), "\nat:\n\n  " + path + "\n\nafter\n");
  EXPECT_EQ(rendered("at:\n\n" + markdown_code_block("one\r\ntwo\rthree\n# four")),
            "\nat:\n\n  one\n  two\n  three\n  # four\n");
}

}  // namespace
}  // namespace vizadi::cli
