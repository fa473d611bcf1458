// The module's side of the seam: each function of the table runs the
// module's code and hands its results back in plain form.
#include "netmod/table.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/overloaded.h"
#include "base/panic.h"
#include "download/curl_error.h"
#include "download/error.h"
#include "download/url.h"
#include "netmod/curl.h"
#include "netmod/http_client.h"
#include "netmod/url_parser.h"

namespace netmod {
namespace {

// The failure of a call, kept for the program to read until the same
// function fails again on this thread. A failure is recorded only once its
// call has returned from everything it called (the program's event function
// may start another download).
class FailureRecord {
 public:
  // Borrows the record's storage, so the result is stale after the next add or clear.
  Failure failure() const { return {links_.data(), links_.size()}; }

  void clear() {
    links_.clear();
    texts_.clear();
  }
  void add(LinkKind kind, std::string message = {}, std::string description = {}, std::int64_t number = 0,
           bool system_category = false) {
    links_.push_back({kind, number, system_category, keep(std::move(message)), keep(std::move(description))});
  }
  void add_io(LinkKind kind, const base::IoError& error) {
    add(kind, error.custom_message(), {}, error.code().value(), error.code().category() == std::system_category());
  }

 private:
  // The string is moved into the deque before its view is taken; a view of the argument would
  // dangle once this call returns, and short strings would change address in the move.
  Text keep(std::string s) { return text(texts_.emplace_back(std::move(s))); }

  std::deque<std::string> texts_;  // a deque: adding a text moves none of the others
  std::vector<Link> links_;
};

void record_download_error(FailureRecord& record, const download::DownloadError& error) {
  namespace kind = download::kind;
  std::visit(base::overloaded{
                 [&](const kind::Msg& k) { record.add(LinkKind::Msg, k.text); },
                 [&](const kind::Io& k) { record.add_io(LinkKind::Io, k.error); },
                 [&](const kind::HttpClient& k) {
                   record.add(LinkKind::HttpClient, k.error->message(), k.error->description());
                 },
                 [&](const kind::HttpStatus& k) { record.add(LinkKind::HttpStatus, {}, {}, k.code); },
                 [&](const kind::FileNotFound&) { record.add(LinkKind::FileNotFound); },
                 [&](const kind::BackendUnavailable& k) { record.add(LinkKind::BackendUnavailable, k.name); },
             },
             error.kind().value);
  for (const base::ErrorObject* cause = error.cause(); cause != nullptr; cause = cause->cause()) {
    if (const auto* io = dynamic_cast<const base::IoError*>(cause))
      record.add_io(LinkKind::Io, *io);
    else if (const auto* curl = dynamic_cast<const download::CurlError*>(cause))
      record.add(LinkKind::Curl, curl->message(), curl->description(), curl->code());
    else
      record.add(LinkKind::Other, cause->message(), cause->description());
  }
}

// The message of the exception being handled.
std::string exception_message() {
  try {
    throw;
  } catch (const base::Panic& p) {
    return p.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception in the network module";
  }
}

// Runs body, which gives the call's outcome and records a failure; no
// exception leaves: a panic, or any other exception, is the outcome
// Panicked with its message.
template <class F>
Outcome guarded(FailureRecord& record, Failure* failure, F&& body) noexcept {
  *failure = {};
  try {
    Outcome outcome = body();
    // The body must have filled the record before it returns Failed, since the links are read from
    // it here. For the outcomes Done and Stopped the failure stays empty, as set above.
    if (outcome == Outcome::Failed) *failure = record.failure();
    return outcome;
  } catch (...) {
    // Building the message allocates and may throw again. As this function is noexcept, a second
    // exception getting out would terminate the process, so it is caught and the failure keeps no
    // links.
    try {
      record.clear();
      record.add(LinkKind::Msg, exception_message());
      *failure = record.failure();
    } catch (...) {
      // Out of memory: the program panics with a text of its own.
    }
    return Outcome::Panicked;
  }
}

// URLs.

Outcome parse_url(const UrlRequest* request, UrlParts* parts, Failure* failure) {
  thread_local FailureRecord record;
  // Holds the strings that the returned parts point to, so they outlive this call; the next
  // successful parse on this thread replaces them.
  thread_local ParsedUrl url;
  return guarded(record, failure, [&] {
    std::optional<std::uint16_t> port;
    // A negative number stands for no port, which leaves the one in the URL alone; 0 is passed on
    // as a real port.
    if (request->port >= 0) port = static_cast<std::uint16_t>(request->port);
    auto parsed = netmod::parse_url(view(request->base), view(request->reference), request->drop_credentials, port);
    if (!parsed) {
      record.clear();
      record.add(LinkKind::Msg, std::move(parsed.error()));
      return Outcome::Failed;
    }
    // Moved into the thread's copy before the views are taken, as views of the local result would
    // dangle after the return.
    url = std::move(*parsed);
    *parts = {.text = text(url.text),
              .scheme = text(url.scheme),
              .host = text(url.host),
              .user = text(url.user),
              .password = text(url.password),
              .path_and_query = text(url.path_and_query),
              .decoded_path = text(url.decoded_path),
              .has_port = url.port.has_value(),
              .port = url.port.value_or(0)};
    return Outcome::Done;
  });
}

// Downloads.

Event plain_event(const download::DownloadEvent& event) {
  namespace ev = download::event;
  return std::visit(
      base::overloaded{
          [](const ev::ResumingPartialDownload&) {
            return Event{EventKind::ResumingPartialDownload, 0, {}};
          },
          [](const ev::ContentLengthReceived& e) {
            return Event{EventKind::ContentLengthReceived, e.length, {}};
          },
          [](const ev::DataReceived& e) {
            return Event{EventKind::DataReceived, 0, {reinterpret_cast<const char*>(e.data.data()), e.data.size()}};
          },
      },
      event);
}

Outcome download(Backend backend, const UrlParts* url_parts, std::uint64_t offset, EventFn on_event, void* context,
                 Failure* failure) {
  // One record per thread: the links stay readable after the return, and downloads on other
  // threads cannot overwrite them.
  thread_local FailureRecord record;
  return guarded(record, failure, [&] {
    const download::Url url = download::Url::from_parts(*url_parts);
    // Tells a stop asked for by the program from a real failure, since the back end reports both
    // as an error.
    bool stopped = false;
    const download::DownloadCallback callback = [&](const download::DownloadEvent& e) -> download::DownloadResult<> {
      const Event plain = plain_event(e);
      if (on_event(context, &plain)) return {};
      stopped = true;
      // Never seen: the program returns its own callback's error instead.
      return std::unexpected(download::DownloadError(download::kind::Msg{"stopped by the program"}));
    };
    auto result = backend == Backend::Curl ? download::curl_download(url, offset, callback)
                                           : download::http_client_download(url, offset, callback);
    // Success is tested first, so a download that the back end completes is Done whatever the flag
    // says; the flag only explains an error.
    if (result) return Outcome::Done;
    if (stopped) return Outcome::Stopped;
    record.clear();
    record_download_error(record, result.error());
    return Outcome::Failed;
  });
}

}  // namespace

// SHA-256, by OpenSSL's EVP digest.

struct Sha256 {
  // Owned: made in sha256_new and released in sha256_free.
  EVP_MD_CTX* context;
};

namespace {

// Gives a digest ready for updates, or null with whatever was already made released. The order of
// calls is new, any number of updates, one finish, then free, which is needed even when a step
// failed.
Sha256* sha256_new() noexcept {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  // A plain new would throw when out of memory, and an exception leaving a noexcept function
  // terminates the process; null is reported instead.
  auto* digest = new (std::nothrow) Sha256{context};
  if (digest == nullptr) EVP_MD_CTX_free(context);
  return digest;
}

bool sha256_update(Sha256* digest, const void* data, std::size_t size) noexcept {
  return EVP_DigestUpdate(digest->context, data, size) == 1;
}

bool sha256_finish(Sha256* digest, unsigned char (*out)[32]) noexcept {
  unsigned int length = 0;
  // out points to a whole array, so sizeof *out is 32, the SHA-256 length, and not the size of a
  // pointer.
  return EVP_DigestFinal_ex(digest->context, *out, &length) == 1 && length == sizeof *out;
}

void sha256_free(Sha256* digest) noexcept {
  if (digest == nullptr) return;
  // The context goes first, as the digest holds the only pointer to it.
  EVP_MD_CTX_free(digest->context);
  delete digest;
}

}  // namespace

// libarchive's tar reader, fed by the program.

struct TarReader {
  // Owned, and freed by tar_free; source below is only handed back to read and never freed here.
  archive* reader;
  TarReadFn read;
  void* source;
};

namespace {

// Called by libarchive when it wants more input; self is the TarReader given to archive_read_open.
// The bytes are used where the program put them, so a chunk must stay valid until the next read. A
// return of 0 means the end of input, and a negative one makes the libarchive call under way fail.
la_ssize_t tar_read(archive* a, void* self, const void** chunk) {
  auto* reader = static_cast<TarReader*>(self);
  std::int64_t n = reader->read(reader->source, chunk);
  // The program keeps the reason, and gives it in place of this text.
  if (n < 0) archive_set_error(a, EIO, "the archive could not be read");
  return static_cast<la_ssize_t>(n);
}

// Only tar formats are enabled and no decompression filter, so the source must supply plain tar
// bytes. No input is read until tar_open.
TarReader* tar_new(TarReadFn read, void* source) noexcept {
  archive* a = archive_read_new();
  if (a == nullptr) return nullptr;
  archive_read_support_format_tar(a);
  archive_read_support_format_gnutar(a);
  auto* reader = new (std::nothrow) TarReader{a, read, source};
  if (reader == nullptr) archive_read_free(a);
  return reader;
}

bool tar_open(TarReader* reader) noexcept {
  // libarchive keeps the reader's address for its callbacks, so the reader must stay in place
  // until freed. The null open and close callbacks leave opening and closing the source to the
  // program.
  return archive_read_open(reader->reader, reader, nullptr, &tar_read, nullptr) == ARCHIVE_OK;
}

// Classifies by file type alone. A hard link is flagged separately in tar_next, so callers should
// look at that flag too; types without a case, such as sockets, become Other.
EntryType entry_type(archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return EntryType::File;
    case AE_IFDIR: return EntryType::Directory;
    case AE_IFLNK: return EntryType::Symlink;
    case AE_IFCHR:
    case AE_IFBLK: return EntryType::Device;
    case AE_IFIFO: return EntryType::Fifo;
    default: return EntryType::Other;
  }
}

int tar_next(TarReader* reader, TarEntry* out) noexcept {
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(reader->reader, &entry);
  if (r == ARCHIVE_EOF) return 0;
  // A warning (a name the locale cannot show) still yields a usable entry.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return -1;
  *out = {.path = archive_entry_pathname(entry),
          .hard_link = archive_entry_hardlink(entry) != nullptr,
          .type = entry_type(entry),
          .permissions = static_cast<std::uint32_t>(archive_entry_perm(entry)),
          .mtime = static_cast<std::int64_t>(archive_entry_mtime(entry)),
          .size = archive_entry_size_is_set(entry) ? static_cast<std::int64_t>(archive_entry_size(entry)) : -1};
  return 1;
}

std::int64_t tar_read_data(TarReader* reader, void* buffer, std::size_t size) noexcept {
  // May give fewer bytes than asked, so callers repeat until 0. libarchive has several negative
  // codes; they all become -1, and tar_error holds the detail.
  la_ssize_t n = archive_read_data(reader->reader, buffer, size);
  return n < 0 ? -1 : static_cast<std::int64_t>(n);
}

TarError tar_error(TarReader* reader) noexcept {
  const char* message = archive_error_string(reader->reader);
  // The null test is needed because a string_view cannot be built from a null pointer. The text
  // belongs to the archive, so it must be copied before tar_free.
  return {archive_errno(reader->reader), message != nullptr ? text(message) : Text{}};
}

void tar_free(TarReader* reader) noexcept {
  if (reader == nullptr) return;
  // Freed before the reader, because the archive was given the reader's address and the reader
  // holds the only pointer to the archive.
  archive_read_free(reader->reader);
  delete reader;
}

constexpr Table TABLE{
    .parse_url = parse_url,
    .download = download,
    .sha256_new = sha256_new,
    .sha256_update = sha256_update,
    .sha256_finish = sha256_finish,
    .sha256_free = sha256_free,
    .tar_new = tar_new,
    .tar_open = tar_open,
    .tar_next = tar_next,
    .tar_read_data = tar_read_data,
    .tar_error = tar_error,
    .tar_free = tar_free,
};

}  // namespace

const Table& net() { return TABLE; }

std::optional<std::string_view> net_load_failure() { return std::nullopt; }

}  // namespace netmod

// What the program looks up in the loaded module: the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const netmod::Table* vizadi_net_table() { return &netmod::net(); }
