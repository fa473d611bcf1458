#include "src/dist/component/tar.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "src/utils/raw.h"

namespace vizadi::dist::component {

namespace fs = std::filesystem;

namespace {

// Causes of refused entries; the entry's path fills the "{}".
constexpr const char* kNotUtf8 = "entry path is not valid UTF-8: '{}'";
constexpr const char* kNoPath = "entry without a path";
constexpr const char* kUnsafePath = "entry path leaves the destination: '{}'";
constexpr const char* kSymlink = "entry is a symbolic link: '{}'";
constexpr const char* kHardLink = "entry is a hard link: '{}'";
constexpr const char* kDevice = "entry is a device: '{}'";
constexpr const char* kFifo = "entry is a FIFO: '{}'";
constexpr const char* kOtherType = "entry is neither a file nor a directory: '{}'";

constexpr std::size_t kTarChunk = 64 * 1024;

Error extracting(download::IoError cause) { return Error::with_cause(kind::ExtractingPackage{}, std::move(cause)); }
Error extracting(std::error_code code) { return extracting(utils::raw::io_error(code)); }
Error refused(const char* text, std::string_view entry_path) {
  return extracting(download::IoError(std::make_error_code(std::errc::invalid_argument),
                                      fmt::format(fmt::runtime(text), os_text(entry_path))));
}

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
  fs::path rest;
  bool first = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || (part == "." && !first)) continue;
    if (has_drive(part)) return std::nullopt;
    if (first) {
      first = false;
      continue;
    }
    if (part == "..") return std::nullopt;
    rest /= fs::path(part);
  }
  return rest;
}

// libarchive's tar reader, fed with our stream's bytes in full chunks. The
// stream's own error is kept, as the better cause.
class TarReader {
 public:
  explicit TarReader(ByteStream& stream) : stream_(stream), chunk_(kTarChunk), archive_(archive_read_new()) {
    if (archive_ == nullptr) panic("cannot create the tar reader: out of memory");
    archive_read_support_format_tar(archive_);
    archive_read_support_format_gnutar(archive_);
  }
  ~TarReader() { archive_read_free(archive_); }
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  Result<> open() {
    if (archive_read_open(archive_, this, nullptr, &TarReader::on_read, nullptr) != ARCHIVE_OK)
      return std::unexpected(failure());
    return {};
  }
  // The next entry, or none at the archive's end.
  Result<archive_entry*> next() {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(archive_, &entry);
    if (r == ARCHIVE_EOF) return nullptr;
    // A warning (a name the locale cannot show) still yields a usable entry.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(failure());
    return entry;
  }
  // The current entry's data into `file`, through the reader's chunk.
  Result<> copy_data(platform::File& file) {
    for (;;) {
      la_ssize_t n = archive_read_data(archive_, data_.data(), data_.size());
      if (n == 0) return {};
      if (n < 0) return std::unexpected(failure());
      auto written = file.write_all(std::span(data_.data(), static_cast<std::size_t>(n)));
      if (!written) return std::unexpected(extracting(written.error()));
    }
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
  static la_ssize_t on_read(archive* a, void* self, const void** buffer) {
    auto* reader = static_cast<TarReader*>(self);
    std::span<std::byte> chunk(reader->chunk_);
    std::size_t filled = 0;
    while (filled < chunk.size()) {
      auto n = reader->stream_.read(chunk.subspan(filled));
      if (!n) {
        archive_set_error(a, EIO, "%s", n.error().message().c_str());
        reader->stream_error_ = std::move(n.error());
        return -1;
      }
      if (*n == 0) break;
      filled += *n;
    }
    *buffer = chunk.data();
    return static_cast<la_ssize_t>(filled);
  }

  Error failure() {
    if (stream_error_) return extracting(std::move(*std::exchange(stream_error_, std::nullopt)));
    int code = archive_errno(archive_);
    const char* text = archive_error_string(archive_);
    return extracting(download::IoError(std::error_code(code > 0 ? code : EIO, std::generic_category()),
                                        text != nullptr ? text : "damaged tar archive"));
  }

  ByteStream& stream_;
  std::vector<std::byte> chunk_;
  std::vector<std::byte> data_ = std::vector<std::byte>(kTarChunk);
  std::optional<download::IoError> stream_error_;
  archive* archive_;
};

Result<> create_dirs(const fs::path& path) {
  auto made = platform::create_dir_all(path);
  if (!made) return std::unexpected(extracting(made.error()));
  return {};
}

// A new file at `path`; a regular file an earlier entry left there is
// replaced, anything else stays and fails the open.
Result<platform::File> create_new_file(const fs::path& path) {
  auto file = platform::open_file(path, platform::OpenMode::CreateNew);
  if (!file && file.error() == std::errc::file_exists) {
    auto meta = platform::symlink_metadata(path);
    if (meta && meta->type == platform::FileType::Regular && platform::remove_file(path))
      file = platform::open_file(path, platform::OpenMode::CreateNew);
  }
  if (!file) return std::unexpected(extracting(file.error()));
  return std::move(*file);
}

// The permission bits to keep: no set-id or sticky bits, and read-only for
// everyone when the owner may not write.
std::uint32_t file_perms(unsigned mode) {
  unsigned bits = mode & 0777u;
  if ((bits & 0200u) == 0) bits &= ~0222u;
  return bits;
}

Result<> finish_file(const fs::path& path, archive_entry* entry) {
  if (auto set = platform::set_permissions(path, file_perms(archive_entry_perm(entry))); !set)
    return std::unexpected(extracting(set.error()));
  if (auto set = platform::set_file_times(path, archive_entry_mtime(entry)); !set)
    return std::unexpected(extracting(set.error()));
  return {};
}

// Refuses what the installer format has no use for.
const char* refused_type(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: return nullptr;
    case AE_IFLNK: return kSymlink;
    case AE_IFCHR:
    case AE_IFBLK: return kDevice;
    case AE_IFIFO: return kFifo;
    default: return kOtherType;
  }
}

Result<> unpack_entry(TarReader& reader, archive_entry* entry, const fs::path& dest) {
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return std::unexpected(refused(kNoPath, ""));
  std::string_view name(raw);
  if (os_text(name) != name) return std::unexpected(refused(kNotUtf8, name));
  auto rel = relative_entry_path(name);
  if (!rel) return std::unexpected(refused(kUnsafePath, name));
  if (const char* why = refused_type(entry)) return std::unexpected(refused(why, name));

  const fs::path path = rel->empty() ? dest : dest / *rel;
  if (archive_entry_filetype(entry) == AE_IFDIR) return create_dirs(path);
  TRY(create_dirs(path.parent_path()));
  auto file = TRY(create_new_file(path));
  TRY(reader.copy_data(file));
  if (auto closed = file.close(); !closed) return std::unexpected(extracting(closed.error()));
  return finish_file(path, entry);
}

}  // namespace

Result<> unpack_tar_entries(ByteStream& tar, const fs::path& dest) {
  TarReader reader(tar);
  TRY(reader.open());
  for (;;) {
    archive_entry* entry = TRY(reader.next());
    if (entry == nullptr) break;
    TRY(unpack_entry(reader, entry, dest));
  }
  return reader.drain();
}

std::string TarPackage::debug() const { return fmt::format("TarPackage({}, {})", package_.debug(), dir_.debug()); }

template <detail::TarFormat F>
std::string detail::CompressedTarPackage<F>::debug() const {
  return fmt::format("{}({})", F == TarFormat::Gz ? "TarGzPackage" : "TarXzPackage", tar_.debug());
}
template class detail::CompressedTarPackage<detail::TarFormat::Gz>;
template class detail::CompressedTarPackage<detail::TarFormat::Xz>;

Result<TarPackage> unpack_tar_package(ByteStream& tar, const temp::Cfg& cfg) {
  auto dir = TRY(temp::new_temp_dir(cfg));
  TRY(unpack_tar_entries(tar, dir.path()));
  auto package = TRY(open_directory_package(dir.path()));
  return TarPackage(std::move(package), std::move(dir));
}

Result<TarGzPackage> open_tar_gz_package(ByteStream& stream, const temp::Cfg& cfg) {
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
