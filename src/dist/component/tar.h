#pragma once
// Tarball packages: a gzip or xz tar archive holding an installer directory
// under one top-level folder, unpacked into a fresh temporary directory and
// used from there as a component package.
//
// Only folders and regular files are unpacked, by our own code: the first
// component of each entry's path is dropped ("/" and "\" both separate),
// and an entry whose rest is absolute, names a drive or holds ".." is
// refused, as are links, devices and FIFOs. Files are created anew (never
// through a link) with their permission bits less the umask (never set-id
// bits nor writable by others; all write bits cleared when the owner-write
// bit is missing), and keep their modification time. The calling thread
// decodes while one or two threads of their own write the files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/dist/component/package.h"
#include "src/dist/component/tar_stream.h"
#include "src/errors.h"
#include "src/temp.h"

namespace vizadi::dist::component {

// Writes every entry of an uncompressed tar stream below `dest`, an
// existing directory of our own. Any failure is ExtractingPackage with the
// I/O error as the cause; what was written stays for the caller to remove.
// The stream is read to its end, so a damaged tail is noticed too.
Result<> unpack_tar_entries(ByteStream& tar, const std::filesystem::path& dest);

// The installer directory of an unpacked tarball and the temporary
// directory that holds it; releasing it releases the package, then the
// directory, which removes what is left of the tree.
class TarPackage {
 public:
  TarPackage(DirectoryPackage package, temp::Dir dir) : dir_(std::move(dir)), package_(std::move(package)) {}

  const DirectoryPackage& package() const { return package_; }
  const temp::Dir& dir() const { return dir_; }
  std::string debug() const;

 private:
  temp::Dir dir_;  // declared first: members are released in reverse order
  DirectoryPackage package_;
};

namespace detail {
enum class TarFormat { Gz, Xz };

// A tarball package as callers hold it; it answers with its directory
// package and differs by format only in its name.
template <TarFormat F>
class CompressedTarPackage final : public ComponentPackage {
 public:
  explicit CompressedTarPackage(TarPackage tar) : tar_(std::move(tar)) {}

  bool contains(std::string_view name, std::optional<std::string_view> short_name) const override {
    return tar_.package().contains(name, short_name);
  }
  Result<Transaction> install(const InstalledComponents& target, std::string_view name,
                              std::optional<std::string_view> short_name, Transaction tx) const override {
    return tar_.package().install(target, name, short_name, std::move(tx));
  }
  std::vector<std::string> components() const override { return tar_.package().components(); }
  std::string debug() const override;

  const TarPackage& tar() const { return tar_; }

 private:
  TarPackage tar_;
};
}  // namespace detail

using TarGzPackage = detail::CompressedTarPackage<detail::TarFormat::Gz>;
using TarXzPackage = detail::CompressedTarPackage<detail::TarFormat::Xz>;

// Unpacks uncompressed tar data into a new temporary directory of `cfg` and
// opens it as an installer directory. On failure the directory is removed.
Result<TarPackage> unpack_tar_package(ByteStream& tar, const temp::Cfg& cfg);
// Through a gzip decompressor; its header is read before the directory is made.
Result<TarGzPackage> open_tar_gz_package(ByteStream& stream, const temp::Cfg& cfg);
// Through liblzma's xz stream decoder.
Result<TarXzPackage> open_tar_xz_package(ByteStream& stream, const temp::Cfg& cfg);
// Opens the file and reads it as a gzip tarball, whatever its extension;
// an unopenable file is ExtractingPackage with the I/O error as the cause.
Result<TarGzPackage> open_tar_gz_package_file(const std::filesystem::path& path, const temp::Cfg& cfg);

}  // namespace vizadi::dist::component
