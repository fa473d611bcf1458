/*
 * Implements File as a thin owner of one descriptor, with open_file as the place that turns an
 * OpenMode into open(2) flags. Reads, writes, truncation and flushing first ask fault::take for an
 * injected error, then make the system call and return errno as an error code. Reads and writes
 * share the descriptor's file offset, which the seek methods and truncate move.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/file.h"
#include "platform/precheck_posix.h"
#include "platform/stat_posix.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

File::~File() {
  if (*fd_ >= 0) ::close(*fd_);
}

std::expected<std::size_t, std::error_code> File::read(std::span<std::byte> buf) {
  if (auto injected = fault::take(fault::Op::Read)) return std::unexpected(*injected);
  for (;;) {
    ssize_t n = ::read(*fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that arrives before any byte is transferred is no failure, so the call is repeated.
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<std::size_t, std::error_code> File::write(std::span<const std::byte> buf) {
  if (auto injected = fault::take(fault::Op::Write)) return std::unexpected(*injected);
  for (;;) {
    ssize_t n = ::write(*fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::expected<void, std::error_code> File::write_all(std::span<const std::byte> buf) {
  while (!buf.empty()) {
    auto n = write(buf);
    if (!n) return std::unexpected(n.error());
    // A write that takes nothing from a non-empty buffer would repeat forever, so it becomes an
    // I/O error. Otherwise the rest goes round again: 10 bytes with 4 written leave 6. After an
    // error, part of the data may already be in the file.
    if (*n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    buf = buf.subspan(*n);
  }
  return {};
}

std::expected<std::uint64_t, std::error_code> File::seek_to(std::uint64_t offset) {
  off_t pos = ::lseek(*fd_, static_cast<off_t>(offset), SEEK_SET);
  if (pos < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(pos);
}

std::expected<std::uint64_t, std::error_code> File::seek_to_end() {
  off_t pos = ::lseek(*fd_, 0, SEEK_END);
  if (pos < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(pos);
}

std::expected<std::uint64_t, std::error_code> File::size() const {
  struct stat st {};
  if (::fstat(*fd_, &st) != 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<Metadata, std::error_code> File::metadata() const {
  struct stat st {};
  // Asking the descriptor rather than a path describes the opened file even if its name has since
  // been moved or replaced.
  if (::fstat(*fd_, &st) != 0) return std::unexpected(last_error());
  return detail::from_stat(st);
}

std::expected<void, std::error_code> File::truncate(std::uint64_t size) {
  if (auto injected = fault::take(fault::Op::Truncate)) return std::unexpected(*injected);
  if (::ftruncate(*fd_, static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
  // ftruncate leaves the offset alone. Without this seek, a file written to 100 bytes and cut to
  // 10 would get its next byte at offset 100, behind a gap of 90 zero bytes.
  if (auto pos = seek_to(size); !pos) return std::unexpected(pos.error());
  return {};
}

std::expected<void, std::error_code> File::sync() {
  if (auto injected = fault::take(fault::Op::Sync)) return std::unexpected(*injected);
  if (::fsync(*fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> File::close() {
  // The descriptor is given up before closing, so the destructor does not close the same number
  // again, even when close reports an error. A second call finds -1 and succeeds.
  int fd = fd_.take();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<File, std::error_code> open_file(const std::filesystem::path& path, OpenMode mode, unsigned perms) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadAtOnce: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;
    case OpenMode::WriteCreate: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::WriteTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_EXCL makes an existing name fail with EEXIST, which make_beside in fs_posix.cpp relies on
    // to draw another name.
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  const bool writes = mode != OpenMode::Read && mode != OpenMode::ReadAtOnce;
  if (auto refused = detail::precheck_opening(fault::Op::Open, writes, path)) return std::unexpected(*refused);
  int fd;
  do {
    // Only the nine access bits of `perms` pass, so 04755 creates a file with 0755 less the umask.
    // They matter only when the call creates the file.
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(perms & 0777u));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return File(fd);
}

}  // namespace platform
