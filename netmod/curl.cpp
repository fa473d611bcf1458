#include "netmod/curl.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/panic.h"
#include "download/curl_error.h"
#include "download/messages.h"
#include "netmod/content_length.h"
#include "netmod/transport.h"
#include "platform/descriptors.h"
#include "platform/env.h"
#include "platform/signals.h"

namespace download {
namespace {

static_assert(CURLE_RANGE_ERROR == CurlError::range_error);

// A libcurl result code with the text libcurl left in the error buffer.
CurlError curl_error(CURLcode code, const std::string& detail) {
  std::string message = fmt::format("[{}] {}", static_cast<int>(code), curl_easy_strerror(code));
  if (!detail.empty()) message += fmt::format(" ({})", detail);
  return CurlError(code, std::move(message), curl_easy_strerror(code));
}

// The state of one transfer that libcurl's callbacks reach.
struct Transfer {
  const DownloadCallback& callback;
  std::uint64_t offset;
  bool file_url;
  std::optional<DownloadError> parked;  // the callback's error that stopped the transfer
  std::exception_ptr thrown;            // never let an exception cross libcurl's frames
  bool previous_request_https = false;
};

// Called before each request of the transfer, redirects included: libcurl's
// protocol list is fixed per transfer, so a hop from https down to http
// after an http start is refused here, request by request.
bool curl_request_allowed(Transfer& transfer, const char* request_url) {
  auto url = Url::parse(request_url != nullptr ? request_url : "");
  bool https = url && url->scheme() == "https";
  if (transfer.previous_request_https && !https) {
    std::string shown = url ? url->redacted() : std::string();
    transfer.parked = DownloadError(kind::Msg{text::error_during_download},
                                    base::boxed(base::TextError(fmt::format(text::https_to_http_redirect, shown))));
    return false;
  }
  transfer.previous_request_https = https;
  return true;
}

// `status` is that of the response the line belongs to.
bool curl_header_callback(Transfer& transfer, std::string_view line, long status) {
  // An error answer's length announces no content.
  if (status >= 400) return true;
  auto length = content_length_from_header_line(line);
  if (!length) return true;
  // Over file: libcurl announces the whole file, however far it resumes.
  auto sent = transfer.callback(event::ContentLengthReceived{transfer.file_url ? *length : *length + transfer.offset});
  if (sent) return true;
  transfer.parked = std::move(sent.error());
  return false;
}

std::size_t curl_write_callback(Transfer& transfer, std::span<const std::byte> chunk, long status) {
  // The body of an error answer is no content: nothing of it reaches the
  // file, which a later attempt would resume after it.
  if (status >= 400) return chunk.size();
  auto sent = transfer.callback(event::DataReceived{chunk});
  if (sent) return chunk.size();
  transfer.parked = std::move(sent.error());
  return 0;
}

class EasyHandle {
 public:
  EasyHandle() {
    static std::once_flag global_init;
    std::call_once(global_init, [] {
      if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) base::panic("libcurl cannot be initialised");
    });
    platform::ignore_broken_pipe_signal();
    easy_ = curl_easy_init();
    if (easy_ == nullptr) base::panic("libcurl cannot make a transfer handle");
    bool ok = curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data()) == CURLE_OK;
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    ok = ok && curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &on_write) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &on_request) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this) == CURLE_OK &&
         curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &open_socket) == CURLE_OK;
    if (!ok) base::panic("libcurl refuses the callbacks of a transfer handle");
    // Larger pieces than libcurl's 16 KiB mean fewer writes to the file.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 65536L);
    char* default_ca = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CAINFO, &default_ca) == CURLE_OK && default_ca != nullptr)
      default_ca_file_ = default_ca;
    if (curl_easy_getinfo(easy_, CURLINFO_CAPATH, &default_ca) == CURLE_OK && default_ca != nullptr)
      default_ca_dir_ = default_ca;
  }
  ~EasyHandle() { curl_easy_cleanup(easy_); }
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  CURL* get() const { return easy_; }

  // At the handle's first transfer libcurl opens the socket pair that wakes
  // its transfers, without close-on-exec, and keeps it with the handle: what
  // that transfer leaves open is made close-on-exec, so that no tool the
  // program starts later gets it.
  CURLcode perform() {
    if (performed_) return curl_easy_perform(easy_);
    const auto before = platform::open_descriptors();
    const CURLcode performed = curl_easy_perform(easy_);
    performed_ = true;
    platform::close_new_descriptors_on_exec(before);
    return performed;
  }

  const std::string& default_ca_file() const { return default_ca_file_; }
  const std::string& default_ca_dir() const { return default_ca_dir_; }

  // The error of a failing call, taking libcurl's text out of the buffer.
  CurlError error(CURLcode code) {
    std::string detail(error_buffer_.data());
    error_buffer_.fill('\0');
    return curl_error(code, detail);
  }

  // Exclusive use for one download; the callbacks reach its transfer.
  class Borrow {
   public:
    Borrow(EasyHandle& handle, Transfer& transfer) : handle_(handle) {
      if (handle_.transfer_ != nullptr) base::panic("a libcurl download started inside another on the same thread");
      handle_.transfer_ = &transfer;
    }
    ~Borrow() { handle_.transfer_ = nullptr; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

   private:
    EasyHandle& handle_;
  };

 private:
  // Returning anything but length stops the transfer with a write error.
  template <class F>
  static std::size_t guarded(void* user, std::size_t length, F&& f) {
    Transfer* transfer = static_cast<EasyHandle*>(user)->transfer_;
    if (transfer == nullptr) return length;
    try {
      return f(*transfer);
    } catch (...) {
      transfer->thrown = std::current_exception();
      return length == 0 ? 1 : 0;
    }
  }
  // The code of the response being received: libcurl has read its status
  // line before its headers and body arrive (0 for a file: URL).
  long response_code() const {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    std::size_t length = size * count;
    long status = static_cast<EasyHandle*>(user)->response_code();
    return guarded(user, length, [&](Transfer& t) {
      return curl_header_callback(t, std::string_view(data, length), status) ? length : 0;
    });
  }
  static int on_request(void* user, char*, char*, int, int) {
    auto* self = static_cast<EasyHandle*>(user);
    char* request_url = nullptr;
    curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &request_url);
    std::size_t allowed = guarded(user, 1, [&](Transfer& t) { return curl_request_allowed(t, request_url) ? 1 : 0; });
    return allowed == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }
  // The connections libcurl keeps between downloads, made close-on-exec.
  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return platform::open_socket(address->family, address->socktype, address->protocol);
  }
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    std::size_t length = size * count;
    long status = static_cast<EasyHandle*>(user)->response_code();
    return guarded(user, length,
                   [&](Transfer& t) { return curl_write_callback(t, std::as_bytes(std::span(data, length)), status); });
  }

  CURL* easy_ = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  std::string default_ca_file_;
  std::string default_ca_dir_;
  Transfer* transfer_ = nullptr;
  bool performed_ = false;
};

// libcurl reads whatever a file: URL names, a device without end included;
// like the HTTP client, only a regular file is read. A missing one is left
// to libcurl, which reports it.
bool names_non_regular_file(const Url& url) {
  if (url.scheme() != "file") return false;
  auto path = url.to_file_path();
  if (!path) return false;
  std::error_code ec;
  auto type = std::filesystem::status(*path, ec).type();
  return !ec && type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found;
}

EasyHandle& this_thread_handle() {
  thread_local std::unique_ptr<EasyHandle> slot;
  if (!slot) slot = std::make_unique<EasyHandle>();
  return *slot;
}

// Sets every option of one download.
DownloadResult<> configure(EasyHandle& handle, const Url& url, std::uint64_t offset) {
  CURL* easy = handle.get();
  auto fail = [&](const char* text, CURLcode code) {
    return std::unexpected(DownloadError(kind::Msg{text}, base::boxed(handle.error(code))));
  };
  const TransportSettings settings = transport_settings();

  if (url.as_str().find('\0') != std::string::npos)
    return std::unexpected(
        DownloadError(kind::Msg{text::failed_to_set_url}, base::boxed(curl_error(CURLE_CONV_FAILED, {}))));
  if (CURLcode rc = curl_easy_setopt(easy, CURLOPT_URL, url.as_str().c_str()); rc != CURLE_OK)
    return fail(text::failed_to_set_url, rc);

  // A manifest names the URLs: no other protocol libcurl was built with
  // (dict, ldap, smb...) may be reached through one.
  if (CURLcode rc = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "file,http,https"); rc != CURLE_OK)
    return fail(text::failed_to_set_protocols, rc);
  // Never from https down to http: a checksum and its file would arrive unprotected.
  const char* redirect_protocols = url.scheme() == "https" ? "https" : "http,https";
  for (CURLcode rc :
       {curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols)})
    if (rc != CURLE_OK) return fail(text::failed_to_set_follow_redirects, rc);

  if (offset != 0) {
    if (CURLcode rc = curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        rc != CURLE_OK)
      return fail(text::setting_range_header, rc);
  } else {
    curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
  }

  if (CURLcode rc = curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.time_limit.count()));
      rc != CURLE_OK)
    return fail(text::failed_to_set_connect_timeout, rc);
  // libcurl counts the low-speed time in whole seconds.
  long stall_seconds = static_cast<long>((settings.time_limit.count() + 999) / 1000);
  for (CURLcode rc : {curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L),
                      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(stall_seconds, 1L))})
    if (rc != CURLE_OK) return fail(text::failed_to_set_low_speed_limit, rc);

  // The trust store as OpenSSL finds it for the HTTP client: SSL_CERT_FILE
  // and SSL_CERT_DIR, each when set, in place of the system's file and
  // directory; the transport settings' file alone when it names one.
  std::string ca_file = platform::get_env("SSL_CERT_FILE").value_or(handle.default_ca_file());
  std::string ca_dir = platform::get_env("SSL_CERT_DIR").value_or(handle.default_ca_dir());
  if (!settings.ca_file.empty()) {
    ca_file = settings.ca_file.string();
    ca_dir.clear();
  }
  auto text_or_null = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  for (CURLcode rc : {curl_easy_setopt(easy, CURLOPT_CAINFO, text_or_null(ca_file)),
                      curl_easy_setopt(easy, CURLOPT_CAPATH, text_or_null(ca_dir))})
    if (rc != CURLE_OK) return fail(text::failed_to_set_trust_store, rc);
  return {};
}

}  // namespace

DownloadResult<> curl_download(const Url& url, std::uint64_t offset, const DownloadCallback& callback) {
  if (names_non_regular_file(url)) return std::unexpected(DownloadError(kind::FileNotFound{}));
  EasyHandle& handle = this_thread_handle();
  Transfer transfer{callback, offset, url.scheme() == "file", std::nullopt, nullptr};
  EasyHandle::Borrow borrow(handle, transfer);
  if (auto configured = configure(handle, url, offset); !configured) return configured;

  CURLcode performed = handle.perform();
  if (transfer.thrown) std::rethrow_exception(transfer.thrown);
  if (CURLcode rc = performed; rc != CURLE_OK) {
    if (transfer.parked) return std::unexpected(std::move(*transfer.parked));
    if (rc == CURLE_FILE_COULDNT_READ_FILE)
      return std::unexpected(DownloadError(kind::FileNotFound{}, base::boxed(handle.error(rc))));
    return std::unexpected(DownloadError(kind::Msg{text::error_during_download}, base::boxed(handle.error(rc))));
  }
  long code = 0;
  if (CURLcode rc = curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &code); rc != CURLE_OK)
    return std::unexpected(DownloadError(kind::Msg{text::failed_to_get_response_code}, base::boxed(handle.error(rc))));
  if (code == 0 || (code >= 200 && code <= 299)) return {};
  return std::unexpected(DownloadError(kind::HttpStatus{static_cast<std::uint32_t>(code)}));
}

}  // namespace download
