/*
 * Turns the kind of a download error into text in three forms: a message with details, a general
 * description and a debug form. Each form visits the variant with one lambda per kind and no
 * catch-all, so a new kind needs a lambda in all three.
 */
#include "download/error.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace download {

// Io and HttpClient pass on the text of the error they hold, while HttpStatus adds its number, as
// in "unsuccessful status code: 404".
std::string DownloadErrorKindTable::message(const DownloadErrorKind::Variant& value) {
  return std::visit(
      base::overloaded{
          [](const kind::Msg& k) { return k.text; },
          [](const kind::Io& k) { return k.error.message(); },
          [](const kind::HttpClient& k) { return k.error->message(); },
          [](const kind::HttpStatus& k) {
            return fmt::format("http request returned an unsuccessful status code: {}", k.code);
          },
          [](const kind::FileNotFound&) { return std::string("file not found"); },
          [](const kind::BackendUnavailable& k) { return fmt::format("download backend '{}' unavailable", k.name); },
      },
      value);
}

// Leaves out the status code and the backend name, so 404 and 500 share one description.
std::string DownloadErrorKindTable::description(const DownloadErrorKind::Variant& value) {
  return std::visit(
      base::overloaded{
          [](const kind::Msg& k) { return k.text; },
          [](const kind::Io& k) { return k.error.description(); },
          [](const kind::HttpClient& k) { return k.error->description(); },
          [](const kind::HttpStatus&) { return std::string("http request returned an unsuccessful status code"); },
          [](const kind::FileNotFound&) { return std::string("file not found"); },
          [](const kind::BackendUnavailable&) { return std::string("download backend unavailable"); },
      },
      value);
}

// Wraps the message text in the kind's name: status 404 becomes HttpStatus(404).
std::string DownloadErrorKind::debug() const {
  return std::visit(
      base::overloaded{
          [](const kind::Msg& k) { return fmt::format("Msg(\"{}\")", k.text); },
          [](const kind::Io& k) { return fmt::format("Io({})", k.error.message()); },
          [](const kind::HttpClient& k) { return fmt::format("HttpClient({})", k.error->message()); },
          [](const kind::HttpStatus& k) { return fmt::format("HttpStatus({})", k.code); },
          [](const kind::FileNotFound&) { return std::string("FileNotFound"); },
          [](const kind::BackendUnavailable& k) { return fmt::format("BackendUnavailable(\"{}\")", k.name); },
      },
      value);
}

}  // namespace download
