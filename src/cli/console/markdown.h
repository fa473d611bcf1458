#pragma once
// Markdown texts on the console: parsed by cmark, written word-wrapped to 79
// columns (counted in bytes), headers and inline code bold, emphasis in
// bright red, list items marked only by their indentation. Only headers,
// paragraphs, code blocks and bullet lists are written, with text, inline
// code and emphasis inside them; every other kind of block and span
// (strong emphasis, links, images, block quotes...) shows nothing.
//
// Texts are built from templates, so the helpers below put a value into
// one such that it shows exactly as written.
#include <string>
#include <string_view>

#include "src/cli/console/term.h"

namespace vizadi::cli {

// Writes the text's blocks on the terminal. Every block starts with a line
// end, so the output of any non-empty text begins with "\n". Never fails:
// styling and write failures are ignored.
void render_markdown(ConsoleTerminal& term, std::string_view markdown);

// For paragraph text: every ASCII punctuation character escaped ("_" and
// "*" start no emphasis), line ends as spaces.
std::string markdown_text(std::string_view text);
// An inline code span of the text, fenced and padded so that backticks and
// spaces in it survive; line ends become spaces, as in any code span. An
// empty text gives nothing.
std::string markdown_code(std::string_view text);
// An indented code block: each line of the text ("\n", "\r\n" or "\r"
// ends one) after four spaces, with "\n" after each.
std::string markdown_code_block(std::string_view text);

}  // namespace vizadi::cli
