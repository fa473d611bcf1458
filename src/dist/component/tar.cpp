#include "src/dist/component/tar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "netmod/table.h"
#include "platform/fs.h"
#include "src/dist/component/tar_writers.h"
#include "src/utils/raw.h"
#include "src/utils/unicode.h"

namespace vizadi::dist::component {

namespace fs = std::filesystem;

namespace {

// Causes of refused entries; the entry's path fills the "{}".
using RefusalText = fmt::format_string<std::string>;
constexpr RefusalText NOT_UTF8 = "entry path is not valid UTF-8: '{}'";
constexpr RefusalText NO_PATH = "entry without a path";
constexpr RefusalText UNSAFE_PATH = "entry path leaves the destination: '{}'";
constexpr RefusalText SYMLINK = "entry is a symbolic link: '{}'";
constexpr RefusalText HARD_LINK = "entry is a hard link: '{}'";
constexpr RefusalText DEVICE = "entry is a device: '{}'";
constexpr RefusalText FIFO = "entry is a FIFO: '{}'";
constexpr RefusalText OTHER_TYPE = "entry is neither a file nor a directory: '{}'";

constexpr std::size_t TAR_CHUNK = 64 * 1024;
// The most of a file's bytes that one piece carries to its writer.
constexpr std::size_t PIECE_BYTES = 256 * 1024;

Error refused(RefusalText text, std::string_view entry_path) {
  return extracting(
      base::IoError(std::make_error_code(std::errc::invalid_argument), fmt::format(text, os_text(entry_path))));
}

// The backslash counts on every platform, so that "a\..\b" is split and its ".." is seen.
bool is_separator(char c) { return c == '/' || c == '\\'; }
// "C:" and "C:name": a drive, or a path relative to a drive's current folder.
bool has_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
}

// The entry's path without its first component; none when it is refused.
// A leading "." is a component of its own; empty parts and later "." are
// none. A path that starts at a root is refused outright.
std::optional<fs::path> relative_entry_path(std::string_view name) {
  if (name.empty() || is_separator(name.front())) return std::nullopt;
  // "velk-1/./bin//velk" becomes "bin/velk", and "./velk-1/bin" becomes "velk-1/bin", because
  // there the leading "." is the component that is dropped.
  fs::path rest;
  bool first = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(pos, end - pos);
    // Steps over the separator; after the last part this is one past the end, which ends the loop.
    pos = end + 1;
    if (part.empty() || (part == "." && !first)) continue;
    // Tested before the first component is dropped, so "C:/x" is refused rather than turned into
    // "x".
    if (has_drive(part)) return std::nullopt;
    if (first) {
      first = false;
      continue;
    }
    // Refused rather than resolved, even where the result would stay inside, as in "a/b/../c".
    if (part == "..") return std::nullopt;
    rest /= fs::path(part);
  }
  // Empty for a path of one component, which is not a refusal: it stands for the destination
  // itself.
  return rest;
}

// libarchive's tar reader (in the network module), fed with our stream's
// bytes in full chunks. The stream's own error is kept, as the better cause,
// and what the stream throws is thrown again once the reader has returned.
class TarReader {
 public:
  explicit TarReader(ByteStream& stream)
      : stream_(stream), chunk_(TAR_CHUNK), reader_(netmod::net().tar_new(&TarReader::on_read, this)) {
    if (reader_ == nullptr) panic("cannot create the tar reader: out of memory");
  }
  ~TarReader() { netmod::net().tar_free(reader_); }
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  Result<> open() {
    bool opened = netmod::net().tar_open(reader_);
    rethrow();
    if (!opened) return std::unexpected(failure());
    return {};
  }
  // The next entry, or none at the archive's end.
  Result<std::optional<netmod::TarEntry>> next() {
    netmod::TarEntry entry{};
    int r = netmod::net().tar_next(reader_, &entry);
    rethrow();
    if (r < 0) return std::unexpected(failure());
    if (r == 0) return std::nullopt;
    return entry;
  }
  // Fills `buf` with the current entry's next bytes; fewer only at its end.
  Result<std::size_t> read_data(std::span<std::byte> buf) {
    std::size_t filled = 0;
    while (filled < buf.size()) {
      auto rest = buf.subspan(filled);
      std::int64_t n = netmod::net().tar_read_data(reader_, rest.data(), rest.size());
      rethrow();
      if (n == 0) break;
      if (n < 0) return std::unexpected(failure());
      filled += static_cast<std::size_t>(n);
    }
    return filled;
  }
  // Reads the stream past the archive's end, for the decompressor's own checks.
  Result<> drain() {
    for (;;) {
      auto n = stream_.read(chunk_);
      if (!n) return std::unexpected(extracting(std::move(n.error())));
      if (*n == 0) return {};
    }
  }

 private:
  // An exception must not pass through the library's C frames, so it is parked in thrown_ and -1
  // is returned in its place.
  static std::int64_t on_read(void* self, const void** buffer) noexcept {
    auto* reader = static_cast<TarReader*>(self);
    try {
      return reader->fill_chunk(buffer);
    } catch (...) {
      reader->thrown_ = std::current_exception();
      return -1;
    }
  }
  std::int64_t fill_chunk(const void** buffer) {
    std::span<std::byte> chunk(chunk_);
    std::size_t filled = 0;
    // A stream may give fewer bytes than asked for: reads of 10000 and 55536 together fill one
    // chunk.
    while (filled < chunk.size()) {
      auto n = stream_.read(chunk.subspan(filled));
      if (!n) {
        stream_error_ = std::move(n.error());
        return -1;
      }
      // At the stream's end the partly filled chunk is still handed over; the next call then
      // returns 0, which tells the reader that the data has ended.
      if (*n == 0) break;
      filled += *n;
    }
    *buffer = chunk.data();
    return static_cast<std::int64_t>(filled);
  }
  void rethrow() {
    // The slot is cleared before the throw, so the same exception is not raised again by a later
    // call.
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  }

  Error failure() {
    if (stream_error_) return extracting(std::move(*std::exchange(stream_error_, std::nullopt)));
    netmod::TarError error = netmod::net().tar_error(reader_);
    std::string text = error.text.data != nullptr ? std::string(netmod::view(error.text)) : "damaged tar archive";
    return extracting(
        base::IoError(std::error_code(error.code > 0 ? error.code : EIO, std::generic_category()), std::move(text)));
  }

  ByteStream& stream_;
  std::vector<std::byte> chunk_;
  std::optional<base::IoError> stream_error_;
  std::exception_ptr thrown_;
  netmod::TarReader* reader_;
};

Result<> create_dirs(const fs::path& path) {
  auto made = platform::create_dir_all(path);
  if (!made) return std::unexpected(extracting(made.error()));
  return {};
}

// The bits a file is created with, less the umask: no set-id or sticky
// bits, never writable by others, and read-only for everyone when the owner
// may not write.
std::uint32_t file_perms(unsigned mode) {
  unsigned bits = mode & 0775u;
  if ((bits & 0200u) == 0) bits &= ~0222u;
  return bits;
}

// Refuses what the installer format has no use for.
const RefusalText* refused_type(const netmod::TarEntry& entry) {
  if (entry.hard_link) return &HARD_LINK;
  switch (entry.type) {
    case netmod::EntryType::File:
    case netmod::EntryType::Directory: return nullptr;
    case netmod::EntryType::Symlink: return &SYMLINK;
    case netmod::EntryType::Device: return &DEVICE;
    case netmod::EntryType::Fifo: return &FIFO;
    case netmod::EntryType::Other: break;
  }
  return &OTHER_TYPE;
}

// What the decoding thread keeps between entries: the writers, and the
// folders it has made (an archive may go from folder to folder with each
// file, and nothing else removes them while it unpacks).
struct Unpacking {
  const fs::path& dest;
  FileWriters& writers;
  std::unordered_set<std::string> made;
};

Result<> make_dirs(Unpacking& u, const fs::path& path) {
  if (u.made.contains(path.native())) return {};
  TRY(create_dirs(path));
  u.made.insert(path.native());
  return {};
}

// The entry's bytes, handed to the writers piece by piece.
Result<> send_file(TarReader& reader, const netmod::TarEntry& entry, fs::path path, FileWriters& writers) {
  // Without a size in the header, a short piece ends the file.
  std::uint64_t left = entry.size >= 0 ? static_cast<std::uint64_t>(entry.size) : UINT64_MAX;
  FilePiece piece{
      .path = std::move(path), .perms = file_perms(entry.permissions), .mtime = 0, .data = {}, .first = true};
  for (;;) {
    piece.data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, PIECE_BYTES)));
    const std::size_t wanted = piece.data.size();
    const std::size_t got = TRY(reader.read_data(piece.data));
    piece.data.resize(got);
    left -= got;
    piece.last = got < wanted || left == 0;
    if (piece.last) piece.mtime = entry.mtime;
    const bool last = piece.last;
    writers.send(std::exchange(piece, FilePiece{}));
    if (last) return {};
  }
}

Result<> unpack_entry(TarReader& reader, const netmod::TarEntry& entry, Unpacking& u) {
  if (entry.path == nullptr) return std::unexpected(refused(NO_PATH, ""));
  std::string_view name(entry.path);
  if (!utils::is_valid_utf8(name)) return std::unexpected(refused(NOT_UTF8, name));
  auto rel = relative_entry_path(name);
  if (!rel) return std::unexpected(refused(UNSAFE_PATH, name));
  if (const RefusalText* why = refused_type(entry)) return std::unexpected(refused(*why, name));

  fs::path path = rel->empty() ? u.dest : u.dest / *rel;
  if (entry.type == netmod::EntryType::Directory) return make_dirs(u, path);
  TRY(make_dirs(u, path.parent_path()));
  return send_file(reader, entry, std::move(path), u.writers);
}

Result<> unpack_entries(TarReader& reader, Unpacking& u) {
  while (!u.writers.failed()) {
    auto entry = TRY(reader.next());
    if (!entry) return reader.drain();
    TRY(unpack_entry(reader, *entry, u));
  }
  return {};
}

}  // namespace

Result<> unpack_tar_entries(ByteStream& tar, const fs::path& dest) {
  TarReader reader(tar);
  TRY(reader.open());
  FileWriters writers(unpack_writer_threads());
  Unpacking u{dest, writers, {}};
  auto decoded = unpack_entries(reader, u);
  return writers.finish(std::move(decoded));
}

std::string TarPackage::debug() const { return fmt::format("TarPackage({}, {})", package_.debug(), dir_.debug()); }

template <detail::TarFormat F>
std::string detail::CompressedTarPackage<F>::debug() const {
  // Two-way choice: a further format would print as "TarXzPackage" until it gets its own case.
  return fmt::format("{}({})", F == TarFormat::Gz ? "TarGzPackage" : "TarXzPackage", tar_.debug());
}
// debug() is defined here and only declared in the header, so other sources link against these
// instantiations; a new format needs one too.
template class detail::CompressedTarPackage<detail::TarFormat::Gz>;
template class detail::CompressedTarPackage<detail::TarFormat::Xz>;

Result<TarPackage> unpack_tar_package(ByteStream& tar, const temp::Cfg& cfg) {
  // Owns the directory until the return, so a failure in the steps below removes it together with
  // what was unpacked.
  auto dir = TRY(temp::new_temp_dir(cfg));
  TRY(unpack_tar_entries(tar, dir.path()));
  auto package = TRY(open_directory_package(dir.path()));
  return TarPackage(std::move(package), std::move(dir));
}

Result<TarGzPackage> open_tar_gz_package(ByteStream& stream, const temp::Cfg& cfg) {
  // The decoder can be a local: by the time the package is returned, its contents are on disk and
  // the stream is no longer needed.
  GzDecoder tar(stream);
  return TarGzPackage(TRY(unpack_tar_package(tar, cfg)));
}

Result<TarXzPackage> open_tar_xz_package(ByteStream& stream, const temp::Cfg& cfg) {
  XzDecoder tar(stream);
  return TarXzPackage(TRY(unpack_tar_package(tar, cfg)));
}

Result<TarGzPackage> open_tar_gz_package_file(const fs::path& path, const temp::Cfg& cfg) {
  auto file = open_file_stream(path);
  if (!file) return std::unexpected(extracting(std::move(file.error())));
  return open_tar_gz_package(*file, cfg);
}

}  // namespace vizadi::dist::component
