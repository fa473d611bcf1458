#pragma once
// Byte streams that a tarball is read through: the stream interface that
// callers hand in (an open file, or a reader that reports progress), and
// the gzip and xz decompressors that turn one into uncompressed tar data.
// Nothing here holds more than its fixed buffers (and the xz decoder's
// threads, the blocks they decode).
#include <lzma.h>
#include <zlib.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error_object.h"
#include "platform/file.h"
#include "src/utils/raw.h"

namespace vizadi::dist::component {

using utils::raw::IoResult;

// A source of bytes, read front to back.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fills at most buf.size() bytes; 0 only at the end of the data.
  virtual IoResult<std::size_t> read(std::span<std::byte> buf) = 0;
};

// An open file as a stream; the file closes with it.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(platform::File file) : file_(std::move(file)) {}
  IoResult<std::size_t> read(std::span<std::byte> buf) override;

 private:
  platform::File file_;
};

// A file opened for reading.
IoResult<FileStream> open_file_stream(const std::filesystem::path& path);

// gzip data of `source` as its decompressed bytes: the first gzip member
// only, read through a 32 KiB buffer. The header is read on construction;
// a malformed one is reported by the first read.
class GzDecoder final : public ByteStream {
 public:
  explicit GzDecoder(ByteStream& source);
  ~GzDecoder() override;
  GzDecoder(const GzDecoder&) = delete;
  GzDecoder& operator=(const GzDecoder&) = delete;

  IoResult<std::size_t> read(std::span<std::byte> buf) override;

 private:
  // Reads more input when the buffer is used up; false at its end.
  IoResult<bool> refill();

  ByteStream& source_;
  z_stream z_{};
  gz_header header_{};
  std::vector<std::byte> in_;
  bool stream_ended_ = false;
  std::optional<base::IoError> header_error_;
};

// xz data of `source` as its decompressed bytes, through liblzma's stream
// decoder (no memory limit, no flags: the first xz stream only) and an
// 8 KiB input buffer. The blocks of a stream that has several decode in a
// few threads of liblzma's, within a memory limit of their own.
class XzDecoder final : public ByteStream {
 public:
  explicit XzDecoder(ByteStream& source);
  ~XzDecoder() override;
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  IoResult<std::size_t> read(std::span<std::byte> buf) override;

 private:
  ByteStream& source_;
  lzma_stream lz_ = LZMA_STREAM_INIT;
  std::vector<std::byte> in_;
  bool stream_ended_ = false;
};

}  // namespace vizadi::dist::component
