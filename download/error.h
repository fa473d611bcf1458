#pragma once
// The download library's vocabulary: events, back ends, error kinds and the
// download error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error_object.h"

namespace download {

namespace event {
struct ResumingPartialDownload {};
// Expected size of the whole target file, resume offset included.
struct ContentLengthReceived {
  std::uint64_t length;
};
// Borrowed bytes, valid only during the callback call.
struct DataReceived {
  std::span<const std::byte> data;
};
}  // namespace event

using DownloadEvent =
    std::variant<event::ResumingPartialDownload, event::ContentLengthReceived, event::DataReceived>;

enum class DownloadBackend { Curl, HttpClient };

namespace kind {
struct Msg {
  std::string text;
};
struct Io {
  base::IoError error;
};
struct HttpClient {
  std::shared_ptr<const base::ErrorObject> error;
};
struct HttpStatus {
  std::uint32_t code;
};
struct FileNotFound {};
struct BackendUnavailable {
  std::string name;
};
}  // namespace kind

class DownloadErrorKind {
 public:
  using Variant = std::variant<kind::Msg, kind::Io, kind::HttpClient, kind::HttpStatus,
                               kind::FileNotFound, kind::BackendUnavailable>;

  template <class K>
    requires std::is_constructible_v<Variant, K&&>
  DownloadErrorKind(K&& k) : value(std::forward<K>(k)) {}

  std::string message() const;
  std::string description() const;
  // Developer-only form: the kind's name and its payload.
  std::string debug() const;

  template <class K>
  const K* get() const {
    return std::get_if<K>(&value);
  }

  Variant value;
};

class DownloadError final : public base::ErrorObject {
 public:
  // From a kind alone: no cause, backtrace by the capture rule.
  // (The kind is built in place: moving a whole variant trips g++ 12's
  // uninitialised-use warning under the sanitizers.)
  template <class K>
    requires std::is_constructible_v<DownloadErrorKind, K&&>
  explicit DownloadError(K&& kind) : kind_(std::forward<K>(kind)), state_(base::State::make()) {}
  // Wrapping a lower failure.
  template <class K>
    requires std::is_constructible_v<DownloadErrorKind, K&&>
  DownloadError(K&& kind, std::unique_ptr<base::ErrorObject> cause)
      : kind_(std::forward<K>(kind)), state_(base::State::with_cause(std::move(cause))) {}
  // Conversion of an I/O error: kind Io.
  static DownloadError from_io(std::error_code code) { return DownloadError(kind::Io{base::IoError(code)}); }

  DownloadError(DownloadError&&) noexcept = default;
  DownloadError& operator=(DownloadError&&) noexcept = default;

  const DownloadErrorKind& kind() const { return kind_; }
  const base::State& state() const { return state_; }
  // Hands kind and state over, for the program's error value.
  DownloadErrorKind take_kind() && { return std::move(kind_); }
  base::State take_state() && { return std::move(state_); }

  std::string message() const override { return kind_.message(); }
  std::string description() const override { return kind_.description(); }
  const base::ErrorObject* cause() const override { return state_.next_error.get(); }

 private:
  DownloadErrorKind kind_;
  base::State state_;
};

template <class T = void>
using DownloadResult = std::expected<T, DownloadError>;

using DownloadCallback = std::function<DownloadResult<>(const DownloadEvent&)>;

}  // namespace download
