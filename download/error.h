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

#include "base/chained_error.h"
#include "base/error_kind.h"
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

using DownloadEvent = std::variant<event::ResumingPartialDownload, event::ContentLengthReceived, event::DataReceived>;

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

// The kinds' messages and descriptions, in error.cpp. Only the debug form
// names a kind, so there is no name column.
struct DownloadErrorKindTable;

class DownloadErrorKind : public base::ErrorKindOf<DownloadErrorKindTable, kind::Msg, kind::Io, kind::HttpClient,
                                                   kind::HttpStatus, kind::FileNotFound, kind::BackendUnavailable> {
 public:
  using ErrorKindOf::ErrorKindOf;

  // Developer-only form: the kind's name and its payload.
  std::string debug() const;
};

struct DownloadErrorKindTable {
  static std::string message(const DownloadErrorKind::Variant& value);
  static std::string description(const DownloadErrorKind::Variant& value);
};

class DownloadError final : public base::ChainedError<DownloadErrorKind> {
 public:
  using ChainedError::ChainedError;
  // Conversion of an I/O error: kind Io.
  static DownloadError from_io(std::error_code code) { return DownloadError(kind::Io{base::IoError(code)}); }
};

template <class T = void>
using DownloadResult = std::expected<T, DownloadError>;

using DownloadCallback = std::function<DownloadResult<>(const DownloadEvent&)>;

}  // namespace download
