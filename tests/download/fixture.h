#pragma once
// What the download tests share: an event recorder, the back ends as a test
// parameter, transport settings scoped to one test, and error chain texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/overloaded.h"
#include "download/error.h"
#include "download/url.h"
#include "netmod/transport.h"

namespace download::testing {

// Every event a callback saw, in order: "resuming", "length N" or "data N",
// with the data bytes joined.
struct EventLog {
  std::vector<std::string> events;
  std::string data;

  DownloadCallback callback() {
    return [this](const DownloadEvent& event) -> DownloadResult<> {
      std::visit(
          base::overloaded{
              [&](const event::ResumingPartialDownload&) { events.push_back("resuming"); },
              [&](const event::ContentLengthReceived& e) { events.push_back("length " + std::to_string(e.length)); },
              [&](const event::DataReceived& e) {
                events.push_back("data " + std::to_string(e.data.size()));
                data.append(reinterpret_cast<const char*>(e.data.data()), e.data.size());
              },
          },
          event);
      return {};
    };
  }

  std::vector<std::string> lengths() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.starts_with("length ")) out.push_back(e);
    return out;
  }
};

// Transport settings for the length of one test.
class ScopedTransport {
 public:
  explicit ScopedTransport(TransportSettings settings) : saved_(transport_settings()) {
    set_transport_settings(std::move(settings));
  }
  ~ScopedTransport() { set_transport_settings(saved_); }
  ScopedTransport(const ScopedTransport&) = delete;
  ScopedTransport& operator=(const ScopedTransport&) = delete;

 private:
  TransportSettings saved_;
};

inline Url parsed(const std::string& text) {
  auto url = Url::parse(text);
  if (!url) throw std::runtime_error("test URL does not parse: " + text);
  return *url;
}

// The messages of an error and of all its causes, joined by " / ".
inline std::string chain_text(const base::ErrorObject& error) {
  std::string out = error.message();
  for (const base::ErrorObject* cause = error.cause(); cause != nullptr; cause = cause->cause())
    out += " / " + cause->message();
  return out;
}

// Equal bytes; a failure names the sizes and the first difference only.
inline ::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << i;
}

inline std::string backend_name(const ::testing::TestParamInfo<DownloadBackend>& info) {
  return info.param == DownloadBackend::Curl ? "Curl" : "HttpClient";
}

inline std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

}  // namespace download::testing
