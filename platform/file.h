#pragma once
// Open files. Stands in for CreateFileW (opened with read, write and delete
// sharing; CREATE_NEW for exclusive creation), ReadFile, WriteFile,
// SetFilePointerEx, SetEndOfFile, GetFileSizeEx and FlushFileBuffers.
// Failures are operating-system error codes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "base/owned.h"
#include "platform/fs.h"

namespace platform {

enum class OpenMode {
  Read,  // existing file, reading only
  // Reading, without waiting for a FIFO's writer or a device: whatever the
  // name is opens at once, and File::metadata tells what was opened.
  ReadAtOnce,
  WriteCreate,  // writing, created when missing, never truncated
  WriteTruncate,
  // Writing a file made by this call: fails when the name exists, a link
  // included (a planted link is never followed).
  CreateNew,
};

// An open file; closed when released.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&&) noexcept = default;
  File& operator=(File&& other) noexcept { return base::move_assign(*this, std::move(other)); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return *fd_ >= 0; }
  int fd() const { return *fd_; }
  // Gives the descriptor up without closing it.
  int disown() { return fd_.take(); }

  // Reads at most buf.size() bytes; 0 at the end of the file.
  std::expected<std::size_t, std::error_code> read(std::span<std::byte> buf);
  // Writes some bytes (at least one unless buf is empty).
  std::expected<std::size_t, std::error_code> write(std::span<const std::byte> buf);
  // Writes every byte, repeating short writes.
  std::expected<void, std::error_code> write_all(std::span<const std::byte> buf);
  std::expected<std::uint64_t, std::error_code> seek_to(std::uint64_t offset);
  std::expected<std::uint64_t, std::error_code> seek_to_end();
  std::expected<std::uint64_t, std::error_code> size() const;
  // What was opened (GetFileInformationByHandle).
  std::expected<Metadata, std::error_code> metadata() const;
  // Cuts the file to `size` bytes; writing goes on from there.
  std::expected<void, std::error_code> truncate(std::uint64_t size);
  // Flushes the file's data to the storage device.
  std::expected<void, std::error_code> sync();
  std::expected<void, std::error_code> close();

 private:
  base::Owned<int, -1> fd_;
};

// A file that the call creates gets `perms` less the process's umask.
std::expected<File, std::error_code> open_file(const std::filesystem::path& path, OpenMode mode, unsigned perms = 0666);

}  // namespace platform
