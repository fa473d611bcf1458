#pragma once
// A libcurl failure as data: its result code and the texts libcurl gave for
// it where it ran, so that it reaches the program from the network module
// unchanged.
#include <string>
#include <utility>

#include "base/error_object.h"

namespace download {

class CurlError final : public base::ErrorObject {
 public:
  // libcurl's CURLE_RANGE_ERROR: the server did not honour a resume.
  static constexpr int range_error = 33;

  CurlError(int code, std::string message, std::string description)
      : code_(code), message_(std::move(message)), description_(std::move(description)) {}
  int code() const { return code_; }
  std::string message() const override { return message_; }
  std::string description() const override { return description_; }

 private:
  int code_;
  std::string message_;
  std::string description_;
};

// Whether a cause is libcurl's refusal to resume: the server ignored the range.
inline bool is_curl_range_error(const base::ErrorObject* cause) {
  const auto* error = dynamic_cast<const CurlError*>(cause);
  return error != nullptr && error->code() == CurlError::range_error;
}

}  // namespace download
