#pragma once
// The shape of an error value: a kind with its texts, and a State with the
// cause it wraps and the backtrace taken when it was made.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error_object.h"

namespace base {

template <class Kind>
class ChainedError : public ErrorObject {
 public:
  // From a kind alone: no cause, backtrace by the capture rule.
  // (Kinds are built in place: moving a whole variant trips g++ 12's
  // uninitialised-use warning under the sanitizers.)
  template <class K>
  requires std::is_constructible_v<Kind, K&&>
  explicit ChainedError(K&& kind) : kind_(std::forward<K>(kind)), state_(State::make()) {}
  // Wrapping a lower failure; backtrace by the capture rule.
  template <class K>
  requires std::is_constructible_v<Kind, K&&> ChainedError(K&& kind, std::unique_ptr<ErrorObject> cause)
      : kind_(std::forward<K>(kind)), state_(State::with_cause(std::move(cause))) {}

  ChainedError(ChainedError&&) noexcept = default;
  ChainedError& operator=(ChainedError&&) noexcept = default;

  const Kind& kind() const { return kind_; }
  const State& state() const { return state_; }
  const std::shared_ptr<const Backtrace>& backtrace() const { return state_.backtrace; }
  // Hands kind and state over, for a higher layer's error value.
  Kind take_kind() && { return std::move(kind_); }
  State take_state() && { return std::move(state_); }

  // The kind's texts; nothing of the cause.
  std::string message() const override { return kind_.message(); }
  std::string description() const override { return kind_.description(); }
  const ErrorObject* cause() const override { return state_.next_error.get(); }

 protected:
  // With a state made elsewhere, such as a lower error's.
  template <class K>
  requires std::is_constructible_v<Kind, K&&> ChainedError(K&& kind, State state)
      : kind_(std::forward<K>(kind)), state_(std::move(state)) {}

 private:
  Kind kind_;
  State state_;
};

}  // namespace base
