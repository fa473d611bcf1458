/*
 * Runs one transfer and translates between the download library and the program: events become
 * utilities notifications on the way, and a library error becomes one of two error kinds at the
 * end. The callback made for each transfer ties these together, carrying the caller's hasher and
 * notification handler to the event translation.
 */
#include "src/utils/download_file.h"

#include "base/overloaded.h"
#include "download/download.h"
#include "platform/env.h"

namespace vizadi::utils {
namespace {

namespace un = utils_notification;

// A missing resource, as opposed to a failure to fetch one that exists.
bool is_missing_resource(const download::DownloadErrorKind& kind) {
  if (kind.get<download::kind::FileNotFound>()) return true;
  const auto* status = kind.get<download::kind::HttpStatus>();
  // So 404 and 403 both count as missing, while 500 is an ordinary download failure.
  return status && status->code >= 400 && status->code <= 499;
}

}  // namespace

download::DownloadBackend download_backend() {
  return platform::get_env("VIZADI_USE_CURL") ? download::DownloadBackend::Curl : download::DownloadBackend::HttpClient;
}

download::DownloadResult<> notify_download_event(const download::DownloadEvent& event, Sha256* hasher,
                                                 const UtilsNotifyHandler& notify) {
  std::visit(
      base::overloaded{
          [&](const download::event::ResumingPartialDownload&) { notify(un::ResumingPartialDownload{}); },
          [&](const download::event::ContentLengthReceived& e) { notify(un::DownloadContentLengthReceived{e.length}); },
          [&](const download::event::DataReceived& e) {
            // The hasher sees the chunks in the order they arrive, which the digest depends on.
            if (hasher) hasher->update(e.data);
            notify(un::DownloadDataReceived{e.data});
          },
      },
      event);
  return {};
}

Result<> download_file(const download::Url& url, const std::filesystem::path& path, Sha256* hasher, bool resume,
                       const UtilsNotifyHandler& notify, std::optional<std::uint64_t> max_size) {
  notify(un::DownloadingFile{url, path});
  auto backend = download_backend();
  if (backend == download::DownloadBackend::Curl)
    notify(un::UsingCurl{});
  else
    notify(un::UsingHttpClient{});

  // The lambda holds `hasher` and `notify` by reference, so it must not be used after this
  // function returns.
  download::DownloadCallback callback = [&](const download::DownloadEvent& event) {
    return notify_download_event(event, hasher, notify);
  };
  auto fetched = download::download_to_path(backend, url, path, resume, callback, max_size);
  if (!fetched) {
    // The kind must be read before the next line moves the error away into the cause.
    bool missing = is_missing_resource(fetched.error().kind());
    Error converted(std::move(fetched.error()));
    // Credentials in a URL are never shown.
    std::string text = url.redacted();
    if (missing) return std::unexpected(Error::with_cause(kind::DownloadNotExists{text, path}, std::move(converted)));
    return std::unexpected(Error::with_cause(kind::DownloadingFile{text, path}, std::move(converted)));
  }
  notify(un::DownloadFinished{});
  return {};
}

}  // namespace vizadi::utils
