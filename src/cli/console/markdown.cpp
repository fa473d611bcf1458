#include "src/cli/console/markdown.h"

#include <cmark.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "src/utils/unicode.h"

namespace vizadi::cli {
namespace {

constexpr std::size_t LINE_LIMIT = 79;

struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

std::string_view literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// Where the first white-space character of the text starts, and its
// length; the text's size when there is none.
std::pair<std::size_t, std::size_t> next_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = utils::decode_first(text.substr(at));
    if (utils::is_unicode_space(c)) return {at, length};
    at += length;
  }
  return {text.size(), 0};
}

bool is_text_run(cmark_node* node) {
  auto type = cmark_node_get_type(node);
  return type == CMARK_NODE_TEXT || type == CMARK_NODE_SOFTBREAK;
}

// The state of one rendering. Text is gathered and written whole before
// each styling step and at the end, so the terminal sees the same sequence
// with few writes.
class MarkdownFormatter {
 public:
  explicit MarkdownFormatter(ConsoleTerminal& term) : term_(term) {}
  ~MarkdownFormatter() { flush_text(); }
  MarkdownFormatter(const MarkdownFormatter&) = delete;
  MarkdownFormatter& operator=(const MarkdownFormatter&) = delete;

  void blocks(cmark_node* parent) {
    for (auto* node = cmark_node_first_child(parent); node != nullptr; node = cmark_node_next(node)) block(node);
  }

 private:
  void end_line() {
    pending_ += '\n';
    column_ = 0;
  }

  void put_word(std::string_view word) {
    if (column_ == 0) {
      indent();
    } else if (column_ + word.size() > LINE_LIMIT && column_ > margin_) {
      end_line();
      indent();
    }
    pending_ += word;
    column_ += word.size();
  }

  void indent() {
    pending_.append(margin_, ' ');
    column_ = margin_;
  }

  void push_style(const TextAttr& attr) {
    flush_text();
    style_stack_.push_back(attr);
    (void)term_.apply_attribute(attr);
  }

  void pop_style() {
    flush_text();
    if (!style_stack_.empty()) style_stack_.pop_back();
    (void)term_.reset_style();
    for (const auto& attr : style_stack_) (void)term_.apply_attribute(attr);
  }

  void flush_text() {
    if (pending_.empty()) return;
    (void)term_.write(pending_);
    pending_.clear();
  }

  void block(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        push_style(text_attr::Bold{});
        end_line();
        spans(node);
        end_line();
        pop_style();
        break;
      case CMARK_NODE_PARAGRAPH:
        end_line();
        spans(node);
        end_line();
        break;
      case CMARK_NODE_CODE_BLOCK: code_block(literal(node)); break;
      case CMARK_NODE_LIST:
        if (cmark_node_get_list_type(node) == CMARK_BULLET_LIST) list(node);
        break;
      default: break;
    }
  }

  void code_block(std::string_view text) {
    end_line();
    margin_ += 2;
    while (!text.empty()) {
      auto end = text.find('\n');
      auto line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      put_word(line);
      end_line();
    }
    margin_ -= 2;
  }

  void list(cmark_node* node) {
    end_line();
    for (auto* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
      margin_ += 2;
      // An item that is one paragraph is written as its text alone; any
      // other item as its blocks.
      auto* first = cmark_node_first_child(item);
      if (first != nullptr && cmark_node_next(first) == nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH)
        spans(first);
      else
        blocks(item);
      end_line();
      margin_ -= 2;
    }
  }

  void spans(cmark_node* parent) {
    auto* node = cmark_node_first_child(parent);
    while (node != nullptr) {
      if (is_text_run(node)) {
        // cmark splits one run of text at line ends and at markup that
        // came to nothing; as one text, a line end separates words like a
        // space.
        std::string text;
        for (; node != nullptr && is_text_run(node); node = cmark_node_next(node)) {
          if (cmark_node_get_type(node) == CMARK_NODE_SOFTBREAK)
            text += '\n';
          else
            text += literal(node);
        }
        text_span(text);
        continue;
      }
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_CODE:
          push_style(text_attr::Bold{});
          put_word(literal(node));
          pop_style();
          break;
        case CMARK_NODE_EMPH:
          push_style(text_attr::Foreground{colour::BrightRed});
          spans(node);
          pop_style();
          break;
        default: break;
      }
      node = cmark_node_next(node);
    }
  }

  // Split at every white-space character, empty pieces kept, so runs of
  // spaces and spaces at either end survive as separators.
  void text_span(std::string_view text) {
    for (bool first = true;; first = false) {
      auto [end, space_length] = next_space(text);
      if (!first && column_ > margin_) {
        if (column_ < LINE_LIMIT)
          put_word(" ");
        else
          end_line();
      }
      put_word(text.substr(0, end));
      if (end == text.size()) break;
      text.remove_prefix(end + space_length);
    }
  }

  ConsoleTerminal& term_;
  std::size_t margin_ = 0;
  std::size_t column_ = 0;
  std::vector<TextAttr> style_stack_;
  std::string pending_;
};

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

std::string line_ends_as_spaces(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), is_line_end, ' ');
  return out;
}

}  // namespace

void render_markdown(ConsoleTerminal& term, std::string_view markdown) {
  std::unique_ptr<cmark_node, NodeFree> document(
      cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_VALIDATE_UTF8));
  if (!document) return;
  MarkdownFormatter(term).blocks(document.get());
}

std::string markdown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (is_line_end(c)) {
      out += ' ';
      continue;
    }
    if (is_ascii_punctuation(c)) out += '\\';
    out += c;
  }
  return out;
}

std::string markdown_code(std::string_view text) {
  auto code = line_ends_as_spaces(text);
  if (code.empty()) return code;
  // The fence is one backtick longer than the longest run inside.
  std::size_t longest = 0;
  for (std::size_t run = 0; char c : code) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // cmark drops one space at either end when both ends have one, unless the
  // code is all spaces; a pad of one space each side is what it drops.
  bool all_spaces = code.find_first_not_of(' ') == std::string::npos;
  bool pad = !all_spaces && (code.front() == '`' || code.back() == '`' || (code.front() == ' ' && code.back() == ' '));
  std::string fence(longest + 1, '`');
  std::string space = pad ? " " : "";
  return fence + space + code + space + fence;
}

std::string markdown_code_block(std::string_view text) {
  std::string out;
  while (true) {
    auto end = std::find_if(text.begin(), text.end(), is_line_end);
    out.append("    ").append(text.begin(), end).push_back('\n');
    if (end == text.end()) break;
    auto rest = static_cast<std::size_t>(end - text.begin()) + 1;
    if (*end == '\r' && rest < text.size() && text[rest] == '\n') ++rest;
    text.remove_prefix(rest);
  }
  return out;
}

}  // namespace vizadi::cli
