#pragma once
// The seam between the program and its network and archive module: the
// module's whole interface, one table of functions over plain types.
//
// Everything that needs libcurl, the HTTP library, libarchive or OpenSSL
// runs in the module (netmod/), which the program carries inside itself and
// loads at its first URL, download, unpack or digest: a start that needs
// none of them, as the proxy's, loads none of them.
//
// The program links the C++ runtime statically and the module links the
// shared one (the HTTP library needs it), so no C++ object, exception or
// allocation crosses: only numbers, borrowed bytes and opaque handles. The
// texts of a result stay valid until the same function is called again on
// the same thread; those of an event, during the event; those of a tar
// reader, until its next call. No function here throws: an internal
// invariant failure inside the module ends its call as Outcome::Panicked,
// and whatever the program's event or read functions throw must stay on the
// program's side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace netmod {

// Borrowed bytes.
struct Text {
  const char* data;
  std::size_t size;
};

inline Text text(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view view(Text t) { return {t.data, t.size}; }

enum class Outcome : std::uint32_t {
  Done,
  Failed,    // the failure tells why
  Stopped,   // the program's event function asked to stop
  Panicked,  // the failure's one Msg link holds the message
};

// A failure is a chain of links: the error itself, then its causes. The
// first six kinds are those of a download error; the last two, and Io, are
// causes.
enum class LinkKind : std::uint32_t { Msg, Io, HttpClient, HttpStatus, FileNotFound, BackendUnavailable, Curl, Other };

struct Link {
  LinkKind kind;
  // HttpStatus: the status; Io: the error number; Curl: libcurl's code.
  std::int64_t number;
  // Io: of the system category, rather than the generic one.
  bool system_category;
  // Msg, BackendUnavailable: the text; Io: its own message, else empty;
  // HttpClient, Curl, Other: the message.
  Text message;
  // HttpClient, Curl, Other: the description.
  Text description;
};

struct Failure {
  const Link* links;
  std::size_t count;
};

// What a URL request asks: base, resolved against reference unless that is
// empty, then without user name and password if asked, then with port if
// it is not negative.
struct UrlRequest {
  Text base;
  Text reference;
  bool drop_credentials;
  std::int32_t port;
};

// A parsed URL: the normalised text and its parts, the host lower-cased.
struct UrlParts {
  Text text, scheme, host, user, password;
  Text path_and_query;  // "/" when the path is empty
  Text decoded_path;    // percent-decoded
  bool has_port;
  std::uint16_t port;
};

enum class Backend : std::uint32_t { Curl, HttpClient };

enum class EventKind : std::uint32_t { ResumingPartialDownload, ContentLengthReceived, DataReceived };

struct Event {
  EventKind kind;
  std::uint64_t length;  // ContentLengthReceived
  Text data;             // DataReceived
};

// The program's handler of one download's events; false stops the download.
using EventFn = bool (*)(void* context, const Event* event);

struct Sha256;

struct TarReader;

// The program's source of tar bytes: points *chunk at the next bytes and
// returns their count, 0 at the end, -1 on a failure the program keeps.
using TarReadFn = std::int64_t (*)(void* source, const void** chunk);

enum class EntryType : std::uint32_t { File, Directory, Symlink, Device, Fifo, Other };

// An entry's header, valid until the next entry is read.
struct TarEntry {
  const char* path;  // null when the entry has none
  bool hard_link;
  EntryType type;
  std::uint32_t permissions;
  std::int64_t mtime;  // seconds since the epoch
  std::int64_t size;   // of the data; -1 when the header gives none
};

struct TarError {
  int code;  // an error number, 0 when the reader gave none
  Text text;
};

struct Table {
  // URLs, parsed by libcurl.
  Outcome (*parse_url)(const UrlRequest* request, UrlParts* parts, Failure* failure);

  // One download of url from byte offset on, by the back end's own rules
  // (netmod/curl.h, netmod/http_client.h).
  Outcome (*download)(Backend backend, const UrlParts* url, std::uint64_t offset, EventFn on_event, void* context,
                      Failure* failure);

  // SHA-256 digests: null, false: the digest failed.
  Sha256* (*sha256_new)();
  bool (*sha256_update)(Sha256* digest, const void* data, std::size_t size);
  bool (*sha256_finish)(Sha256* digest, unsigned char (*out)[32]);
  void (*sha256_free)(Sha256* digest);

  // libarchive's tar reader (tar and GNU tar formats) over the program's
  // bytes. tar_new gives null only when out of memory; tar_next gives 1 for
  // an entry, 0 at the end, -1 on failure; tar_read_data gives the bytes of
  // the entry copied, 0 at its end, -1 on failure; tar_error tells why.
  TarReader* (*tar_new)(TarReadFn read, void* source);
  bool (*tar_open)(TarReader* reader);
  int (*tar_next)(TarReader* reader, TarEntry* entry);
  std::int64_t (*tar_read_data)(TarReader* reader, void* buffer, std::size_t size);
  TarError (*tar_error)(TarReader* reader);
  void (*tar_free)(TarReader* reader);
};

// The module's table. A program links one of two definitions: the program
// itself loads its embedded module at the first call (netmod/loader.cpp);
// test programs, and the module itself, link the table in (netmod/table.cpp).
// A module that cannot be loaded is an invariant failure here: callers that
// can fail ask net_load_failure first.
const Table& net();

// Loads the module if it is not yet loaded: nothing once it is, else what
// failed ("memfd_create: Operation not permitted"), the same at every call.
std::optional<std::string_view> net_load_failure();

}  // namespace netmod
