#pragma once
// The error-object interface every failure of the program offers (message,
// short description, optional cause), the shared State record, backtraces,
// and the operating-system I/O error.
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace base {

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string message() const = 0;
  virtual std::string description() const = 0;
  virtual const ErrorObject* cause() const { return nullptr; }
};

// A call stack captured when an error was made.
class Backtrace {
 public:
  static std::shared_ptr<const Backtrace> capture();
  // One frame a line, as the C library symbolises them.
  std::string to_string() const;

 private:
  std::vector<void*> frames_;
};

// Whether errors capture backtraces: VELK_BACKTRACE set to anything but "0",
// read once, at the first call in the process.
bool backtrace_capture_enabled();

// A backtrace when capture is on, else none.
std::shared_ptr<const Backtrace> capture_backtrace_if_enabled();

struct State {
  std::unique_ptr<ErrorObject> next_error;
  std::shared_ptr<const Backtrace> backtrace;

  // No cause; backtrace by the capture rule.
  static State make() { return {nullptr, capture_backtrace_if_enabled()}; }
  static State with_cause(std::unique_ptr<ErrorObject> cause) {
    return {std::move(cause), capture_backtrace_if_enabled()};
  }
};

// An operating-system I/O error. A few carry a message of their own in place
// of the system's text ("failed to write whole buffer").
class IoError final : public ErrorObject {
 public:
  explicit IoError(std::error_code code, std::string custom_message = {})
      : code_(code), custom_(std::move(custom_message)) {}

  std::error_code code() const { return code_; }
  // The message of its own; empty when it has none.
  const std::string& custom_message() const { return custom_; }
  std::string message() const override;
  std::string description() const override;

 private:
  std::error_code code_;
  std::string custom_;
};

// An error that is its text alone, such as one reported by the HTTP client.
class TextError : public ErrorObject {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }
  std::string description() const override { return text_; }

 private:
  std::string text_;
};

// Boxes any error object as an owned cause.
template <class E>
std::unique_ptr<ErrorObject> boxed(E&& error) {
  return std::make_unique<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace base
