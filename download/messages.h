#pragma once
// Every text this library puts into an error, in one table. Texts with "{}"
// are {fmt} templates; a URL placed into one is always shown redacted.

namespace download::text {

// Writing the target file.
inline constexpr char error_opening_file[] = "error opening file for download";
inline constexpr char error_creating_file[] = "error creating file for download";
inline constexpr char unable_to_write[] = "unable to write download to disk";
inline constexpr char failed_to_write_whole_buffer[] = "failed to write whole buffer";
inline constexpr char unable_to_sync[] = "unable to sync download to disk";
// The argument is the limit, not the size of the file: a limit of 1048576 ends the text with "its
// limit of 1048576 bytes".
inline constexpr char larger_than_limit[] = "the file to download is larger than its limit of {} bytes";

// The HTTP-client back end.
inline constexpr char bogus_file_url[] = "bogus file url: '{}'";
inline constexpr char unable_to_open_downloaded_file[] = "unable to open downloaded file";
inline constexpr char unable_to_read_downloaded_file[] = "unable to read downloaded file";
inline constexpr char failed_network_request[] = "failed to make network request";
inline constexpr char error_reading_socket[] = "error reading from socket";
inline constexpr char range_not_honoured[] = "server ignored the range request of a resumed download";

// Causes of "failed to make network request".
inline constexpr char too_many_redirects[] = "too many redirects (more than 10)";
inline constexpr char https_to_http_redirect[] = "refused redirect from https to http: '{}'";
// The placeholder has no quotes, unlike the URL templates around it, so the argument follows the
// colon directly.
inline constexpr char invalid_redirect_location[] = "invalid redirect location: {}";
inline constexpr char unsupported_scheme[] = "unsupported URL scheme: '{}'";
inline constexpr char url_without_host[] = "URL has no host: '{}'";
inline constexpr char unsupported_proxy[] = "unsupported proxy: '{}'";

// What went wrong inside the HTTP library, by its error.
inline constexpr char http_success[] = "no failure";
// describe() also falls back to this for an error value its switch does not list, and a request
// that ended in an exception gets it too.
inline constexpr char http_unknown[] = "unknown failure";
inline constexpr char http_connection[] = "could not connect to the server";
inline constexpr char http_bind_address[] = "could not bind the local address";
// The library has one read error for all three cases, so the text names them together.
inline constexpr char http_read[] = "could not read from the server: the connection closed, failed or stayed silent";
inline constexpr char http_write[] = "could not send the request to the server";
// Stands for the library's own redirect limit, and so gives no number, unlike too_many_redirects.
inline constexpr char http_redirects[] = "too many redirects";
// A callback that returns false also ends up here, as on_head() does when the body is not wanted.
inline constexpr char http_cancelled[] = "the request was cancelled";
inline constexpr char http_tls_connection[] = "the TLS handshake with the server failed";
inline constexpr char http_tls_certificates[] = "could not load the trusted certificates";
// error_text() may append a colon and OpenSSL's reason, such as ": certificate has expired", so
// this text must not end in punctuation.
inline constexpr char http_tls_verification[] = "the server's certificate could not be verified";
inline constexpr char http_multipart[] = "unsupported characters in a multipart boundary";
inline constexpr char http_compression[] = "could not decompress the response";
inline constexpr char http_connect_timeout[] = "timed out connecting to the server";

// The libcurl back end.
inline constexpr char failed_to_set_url[] = "failed to set url";
inline constexpr char failed_to_set_protocols[] = "failed to set allowed protocols";
inline constexpr char failed_to_set_follow_redirects[] = "failed to set follow redirects";
// Worded as the step under way rather than as a failure, unlike its neighbours.
inline constexpr char setting_range_header[] = "setting the range header for download resumption";
inline constexpr char failed_to_set_connect_timeout[] = "failed to set connect timeout";
inline constexpr char failed_to_set_low_speed_limit[] = "failed to set low speed limit";
inline constexpr char failed_to_set_trust_store[] = "failed to set the trusted certificate authorities";
inline constexpr char error_during_download[] = "error during download";
inline constexpr char failed_to_get_response_code[] = "failed to get response code";

}  // namespace download::text
