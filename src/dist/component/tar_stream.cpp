/*
 * Turns compressed data into plain bytes on demand, behind the one read call that the file stream
 * and both decoders offer. A read on a decoder runs zlib or liblzma over a held input buffer and
 * pulls more compressed bytes from the source once that buffer is used up. For a non-empty buffer
 * a result of 0 means the end of the data, so the decoders loop until they have output, the end or
 * an error. A decoder works on its source by reference, so the source has to outlive it.
 */
#include "src/dist/component/tar_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "src/errors.h"
#include "src/utils/raw.h"

namespace vizadi::dist::component {
namespace {

// The decompressors' own read errors.
constexpr const char* CORRUPT_XZ = "corrupt xz stream";
constexpr const char* PREMATURE_EOF = "premature eof";
constexpr const char* CORRUPT_DEFLATE = "corrupt deflate stream";
constexpr const char* BAD_GZIP_HEADER = "invalid gzip header";

struct LzmaText {
  lzma_ret ret;
  const char* text;
};
constexpr LzmaText LZMA_TEXTS[] = {
    {LZMA_MEM_ERROR, "cannot allocate memory"},        {LZMA_MEMLIMIT_ERROR, "memory usage limit reached"},
    {LZMA_FORMAT_ERROR, "file format not recognized"}, {LZMA_OPTIONS_ERROR, "unsupported options"},
    {LZMA_DATA_ERROR, "compressed data is corrupt"},   {LZMA_BUF_ERROR, CORRUPT_XZ},
};

constexpr std::size_t GZ_BUFFER_SIZE = 32 * 1024;
constexpr std::size_t XZ_BUFFER_SIZE = 8 * 1024;
constexpr uint32_t XZ_MAX_THREADS = 4;
constexpr uint64_t XZ_THREADING_MEMORY = 128 * 1024 * 1024;

base::IoError corrupt(const char* text) {
  return base::IoError(std::make_error_code(std::errc::illegal_byte_sequence), text);
}
base::IoError premature_eof() { return base::IoError(std::make_error_code(std::errc::io_error), PREMATURE_EOF); }
// A code without a row in the table, such as LZMA_PROG_ERROR, gets the general text.
base::IoError lzma_error(lzma_ret ret) {
  for (const auto& row : LZMA_TEXTS)
    if (row.ret == ret) return corrupt(row.text);
  return corrupt(CORRUPT_XZ);
}

// zlib and liblzma count in unsigned int / size_t; our buffers stay far below both.
uInt z_size(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max())); }
Bytef* z_ptr(std::byte* p) { return reinterpret_cast<Bytef*>(p); }
const uint8_t* lz_ptr(const std::byte* p) { return reinterpret_cast<const uint8_t*>(p); }

}  // namespace

IoResult<std::size_t> FileStream::read(std::span<std::byte> buf) { return utils::raw::io_result(file_.read(buf)); }

IoResult<FileStream> open_file_stream(const std::filesystem::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::Read);
  if (!file) return std::unexpected(utils::raw::io_error(file.error()));
  return FileStream(std::move(*file));
}

// A failed header read does not stop construction: the error waits in header_error_, and each
// later read of a non-empty or empty buffer returns a copy of it.
GzDecoder::GzDecoder(ByteStream& source) : source_(source), in_(GZ_BUFFER_SIZE) {
  // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) panic("cannot create the gzip decoder: out of memory");
  if (inflateGetHeader(&z_, &header_) != Z_OK) panic("cannot read gzip headers");
  // Z_BLOCK stops right after the header, before any data is produced.
  std::byte none{};
  // zlib sets done once the whole header is parsed, which may take several refills. Input left
  // over after the header stays in in_ for read to go on with.
  while (header_.done == 0) {
    auto more = refill();
    if (!more) {
      header_error_ = std::move(more.error());
      return;
    }
    if (!*more) {
      header_error_ = premature_eof();
      return;
    }
    const uInt in_before = z_.avail_in;
    // inflate refuses a null output pointer, so it gets a real byte with no room to write.
    z_.next_out = z_ptr(&none);
    z_.avail_out = 0;
    int ret = inflate(&z_, Z_BLOCK);
    if ((ret != Z_OK && ret != Z_BUF_ERROR) || z_.avail_in == in_before) {
      header_error_ = corrupt(BAD_GZIP_HEADER);
      return;
    }
  }
}

GzDecoder::~GzDecoder() { inflateEnd(&z_); }

IoResult<bool> GzDecoder::refill() {
  // next_in points into in_, so reading again before the input is used up would overwrite bytes
  // not yet decoded.
  if (z_.avail_in != 0) return true;
  auto n = source_.read(in_);
  if (!n) return std::unexpected(std::move(n.error()));
  z_.next_in = z_ptr(in_.data());
  z_.avail_in = z_size(*n);
  return *n != 0;
}

IoResult<std::size_t> GzDecoder::read(std::span<std::byte> buf) {
  if (header_error_) return std::unexpected(*header_error_);
  if (stream_ended_ || buf.empty()) return 0;
  for (;;) {
    auto more = refill();
    if (!more) return std::unexpected(std::move(more.error()));
    // The end of the input is no error yet: zlib may still hold output that did not fit the last
    // buffer, so inflate runs once more.
    const bool eof = !*more;
    const uInt in_before = z_.avail_in;
    const uInt room = z_size(buf.size());
    z_.next_out = z_ptr(buf.data());
    z_.avail_out = room;
    int ret = inflate(&z_, Z_NO_FLUSH);
    const std::size_t produced = room - z_.avail_out;
    if (ret == Z_STREAM_END) {
      stream_ended_ = true;
      return produced;
    }
    if (ret == Z_MEM_ERROR) return std::unexpected(base::IoError(std::make_error_code(std::errc::not_enough_memory)));
    if (ret != Z_OK && ret != Z_BUF_ERROR) return std::unexpected(corrupt(CORRUPT_DEFLATE));
    // A pass can take input, such as a block's code tables, and yield nothing. Returning 0 then
    // would pass for the end, so the loop goes on.
    if (produced > 0) return produced;
    if (eof) return std::unexpected(premature_eof());
    if (z_.avail_in == in_before) return std::unexpected(corrupt(CORRUPT_DEFLATE));
  }
}

XzDecoder::XzDecoder(ByteStream& source) : source_(source), in_(XZ_BUFFER_SIZE) {
  // A stream of several blocks (as parallel compressors write) decodes its
  // blocks side by side, as far as the threading limit allows; one of a
  // single block, or past the limit, decodes on this thread alone.
  lzma_mt options{};
  // lzma_cputhreads gives 0 when the count is unknown, which becomes 1 here; 16 becomes 4.
  options.threads = std::clamp(lzma_cputhreads(), 1u, XZ_MAX_THREADS);
  options.memlimit_threading = XZ_THREADING_MEMORY;
  options.memlimit_stop = std::numeric_limits<uint64_t>::max();
  if (lzma_stream_decoder_mt(&lz_, &options) != LZMA_OK) panic("cannot create the xz decoder: out of memory");
}

XzDecoder::~XzDecoder() { lzma_end(&lz_); }

IoResult<std::size_t> XzDecoder::read(std::span<std::byte> buf) {
  if (stream_ended_ || buf.empty()) return 0;
  for (;;) {
    if (lz_.avail_in == 0) {
      auto n = source_.read(in_);
      if (!n) return std::unexpected(std::move(n.error()));
      lz_.next_in = lz_ptr(in_.data());
      lz_.avail_in = *n;
    }
    // Each read with no input left asks the source again, so a source at its end must keep
    // answering 0.
    const bool eof = lz_.avail_in == 0;
    const std::size_t in_before = lz_.avail_in;
    lz_.next_out = reinterpret_cast<uint8_t*>(buf.data());
    lz_.avail_out = buf.size();
    lzma_ret ret = lzma_code(&lz_, eof ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = buf.size() - lz_.avail_out;
    const std::size_t consumed = in_before - lz_.avail_in;
    if (ret == LZMA_STREAM_END) {
      stream_ended_ = true;
      return produced;
    }
    if (ret == LZMA_BUF_ERROR && eof) return std::unexpected(premature_eof());
    if (ret != LZMA_OK) return std::unexpected(lzma_error(ret));
    if (produced > 0) return produced;
    if (eof) return std::unexpected(premature_eof());
    // Example: 8192 bytes taken and none produced leads to another refill, but none taken and none
    // produced would loop forever.
    if (consumed == 0) return std::unexpected(corrupt(CORRUPT_XZ));
  }
}

}  // namespace vizadi::dist::component
