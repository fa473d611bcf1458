#include "download/seam.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/panic.h"
#include "download/curl_error.h"
#include "download/download.h"

namespace download::seam {
namespace {

using netmod::view;

// Copies the text, so an error built from it does not depend on the module's storage.
std::string owned(netmod::Text text) { return std::string(view(text)); }

// A cause that the module's error chain held, other than an I/O error or a
// libcurl error, with its texts and its own causes.
class RelayedError final : public base::ErrorObject {
 public:
  RelayedError(std::string message, std::string description, std::unique_ptr<base::ErrorObject> cause)
      : message_(std::move(message)), description_(std::move(description)), cause_(std::move(cause)) {}
  std::string message() const override { return message_; }
  std::string description() const override { return description_; }
  const base::ErrorObject* cause() const override { return cause_.get(); }

 private:
  std::string message_;
  std::string description_;
  std::unique_ptr<base::ErrorObject> cause_;
};

base::IoError io_error(const netmod::Link& link) {
  const auto& category = link.system_category ? std::system_category() : std::generic_category();
  return base::IoError(std::error_code(static_cast<int>(link.number), category), owned(link.message));
}

// One cause, around the causes below it (of which I/O and libcurl errors
// have none).
std::unique_ptr<base::ErrorObject> cause(const netmod::Link& link, std::unique_ptr<base::ErrorObject> below) {
  switch (link.kind) {
    case netmod::LinkKind::Io: return base::boxed(io_error(link));
    case netmod::LinkKind::Curl:
      return base::boxed(CurlError(static_cast<int>(link.number), owned(link.message), owned(link.description)));
    default: return std::make_unique<RelayedError>(owned(link.message), owned(link.description), std::move(below));
  }
}

// Classifies the outermost link only; download_error() attaches the links below it as causes.
DownloadErrorKind error_kind(const netmod::Link& link) {
  switch (link.kind) {
    case netmod::LinkKind::Io: return kind::Io{io_error(link)};
    case netmod::LinkKind::HttpClient:
      // The cause is null because the deeper links hang on the DownloadError itself, not on this
      // object.
      return kind::HttpClient{std::make_shared<RelayedError>(owned(link.message), owned(link.description), nullptr)};
    case netmod::LinkKind::HttpStatus: return kind::HttpStatus{static_cast<std::uint32_t>(link.number)};
    case netmod::LinkKind::FileNotFound: return kind::FileNotFound{};
    case netmod::LinkKind::BackendUnavailable: return kind::BackendUnavailable{owned(link.message)};
    default: return kind::Msg{owned(link.message)};
  }
}

// The download error of a failure, its causes rebuilt from the innermost out.
DownloadError download_error(const netmod::Failure& failure) {
  std::unique_ptr<base::ErrorObject> causes;
  for (std::size_t i = failure.count; i-- > 1;) causes = cause(failure.links[i], std::move(causes));
  DownloadErrorKind kind = error_kind(failure.links[0]);
  return causes ? DownloadError(std::move(kind), std::move(causes)) : DownloadError(std::move(kind));
}

// Runs the caller's callback for the module, and keeps on this side of the
// seam whatever stopped the download.
class EventRelay {
 public:
  explicit EventRelay(const DownloadCallback& callback) : callback_(callback) {}

  // A static function with a plain pointer fits the module's table; self must be the relay that
  // fetch() passed along with it. Being noexcept, it lets no exception unwind into the module.
  static bool deliver(void* self, const netmod::Event* event) noexcept {
    return static_cast<EventRelay*>(self)->deliver(*event);
  }

  DownloadResult<> finish(netmod::Outcome outcome, const netmod::Failure& failure) {
    if (thrown_) std::rethrow_exception(thrown_);
    switch (outcome) {
      case netmod::Outcome::Done: return {};
      case netmod::Outcome::Failed: return std::unexpected(download_error(failure));
      case netmod::Outcome::Stopped:
        if (!refused_) base::panic("a download stopped with no error of its callback");
        return std::unexpected(std::move(*refused_));
      case netmod::Outcome::Panicked: panic_from(failure);
    }
    base::panic("a download ended in an unknown way");
  }

 private:
  // Returning false asks the module to stop, and by then either refused_ or thrown_ holds the
  // reason.
  bool deliver(const netmod::Event& event) noexcept {
    try {
      auto sent = callback_(to_event(event));
      if (sent) return true;
      refused_.emplace(std::move(sent.error()));
    } catch (...) {
      thrown_ = std::current_exception();
    }
    return false;
  }

  static DownloadEvent to_event(const netmod::Event& event) {
    switch (event.kind) {
      case netmod::EventKind::ResumingPartialDownload: return event::ResumingPartialDownload{};
      case netmod::EventKind::ContentLengthReceived: return event::ContentLengthReceived{event.length};
      case netmod::EventKind::DataReceived: break;
    }
    // The bytes are viewed, not copied, so a callback that wants to keep them has to copy them.
    return event::DataReceived{std::as_bytes(std::span(event.data.data, event.data.size))};
  }

  const DownloadCallback& callback_;
  std::optional<DownloadError> refused_;
  std::exception_ptr thrown_;
};

}  // namespace

DownloadResult<> fetch(DownloadBackend backend, const Url& url, std::uint64_t offset,
                       const DownloadCallback& callback) {
  if (auto loaded = load_network_module(); !loaded) return loaded;
  EventRelay relay(callback);
  const netmod::UrlParts parts = url.parts();
  netmod::Failure failure{};
  auto outcome =
      netmod::net().download(backend == DownloadBackend::Curl ? netmod::Backend::Curl : netmod::Backend::HttpClient,
                             &parts, offset, &EventRelay::deliver, &relay, &failure);
  return relay.finish(outcome, failure);
}

void panic_from(const netmod::Failure& failure) {
  base::panic(failure.count > 0 ? owned(failure.links[0].message) : std::string("a panic in the network module"));
}

}  // namespace download::seam

namespace download {

DownloadResult<> load_network_module() {
  if (const auto failure = netmod::net_load_failure())
    return std::unexpected(
        DownloadError(kind::Msg{"cannot load the network and archive module: " + std::string(*failure)}));
  return {};
}

}  // namespace download
