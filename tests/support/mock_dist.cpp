/*
 * Builds a fake distribution on disk for tests: installer directories, tarballs, checksum files
 * and a channel manifest. A MockInstaller is first flattened into one list of files, which is
 * either written out as a directory or turned into tar entries and packed by libarchive. For a
 * whole channel, each available build is packed and hashed, its URL and hash go into the manifest,
 * and the manifest is written once the packages and renames are in. Errors are reported as
 * exceptions, so a test stops at the step that failed.
 */
#include "tests/support/mock_dist.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "src/dist/manifest_toml.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using vizadi::dist::Manifest;
using vizadi::dist::Package;
using vizadi::dist::PackageBins;
using vizadi::dist::TargetedPackage;

// Creates missing parent directories and replaces an existing file. Binary mode keeps the bytes as
// given, which matters because some of these files are hashed afterwards.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string components_text(const MockInstaller& installer) {
  // A text set by the test wins and is used as it stands, so the list may disagree with the
  // directories that are really there. Otherwise it is one component name per line.
  if (!installer.components_text.empty()) return installer.components_text;
  std::string text;
  for (const auto& c : installer.components) text += c.name + "\n";
  return text;
}

std::string manifest_in(const MockComponent& component) {
  std::string text;
  // Explicit lines replace the derived ones completely, so a manifest can name files that are
  // absent or leave some out. By default a file "bin/x" gives the line "file:bin/x".
  if (!component.manifest_lines.empty()) {
    for (const auto& line : component.manifest_lines) text += line + "\n";
  } else {
    for (const auto& f : component.files) text += "file:" + f.path + "\n";
  }
  return text;
}

// Every file of the installer, paths relative to the installer directory.
std::vector<MockFile> installer_files(const MockInstaller& installer) {
  // Both the directory writer and the tarball writer start from this list, so the two forms of an
  // installer hold the same files. A component's own files sit below a directory with its name,
  // next to its manifest.in.
  std::vector<MockFile> files = {{"velk-installer-version", installer.version + "\n"},
                                 {"components", components_text(installer)}};
  for (const auto& c : installer.components) {
    files.push_back({c.name + "/manifest.in", manifest_in(c)});
    for (const auto& f : c.files) files.push_back({c.name + "/" + f.path, f.content, f.mode});
  }
  return files;
}

// A warning passes, as libarchive still did the work; other results throw with the archive's own
// message, or "?" when it has none.
void check(int r, archive* a, const char* what) {
  if (r == ARCHIVE_OK || r == ARCHIVE_WARN) return;
  throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
}

// For paths that go into a shell command: inside single quotes, spaces and dollar signs are taken
// literally.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The target "*" is left out of the name: velkc 1.0.0 for target t gives "velkc-1.0.0-t", for "*"
// just "velkc-1.0.0". Tarball names and manifest URLs both come from here, so they stay in step.
std::string build_file_name(const MockPackage& package, const MockBuild& build) {
  std::string name = package.name + "-" + package.version;
  if (build.target != "*") name += "-" + build.target;
  return name;
}

}  // namespace

void write_installer_dir(const MockInstaller& installer, const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& f : installer_files(installer)) {
    write_text(dir / f.path, f.content);
    // Set after writing, so a read-only mode does not get in the way of filling the file. The mask
    // keeps the permission, set-id and sticky bits and drops file-type bits.
    fs::permissions(dir / f.path, static_cast<fs::perms>(f.mode & 07777));
  }
}

std::vector<TarEntry> installer_entries(const MockInstaller& installer, std::string_view top) {
  const std::string root(top);
  std::vector<TarEntry> entries = {{root + "/", TarEntry::Type::Dir, "", 0755}};
  std::set<std::string> dirs;
  auto files = installer_files(installer);
  for (const auto& f : files) {
    // Walks the slashes to list each parent once, outermost first: "velkc/bin/x" adds "velkc/" and
    // then "velkc/bin/". All directories come before the files, so an extractor that goes in order
    // finds the parents in place.
    for (auto slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
      std::string dir = f.path.substr(0, slash);
      if (dirs.insert(dir).second) entries.push_back({root + "/" + dir + "/", TarEntry::Type::Dir, "", 0755});
    }
  }
  for (const auto& f : files) entries.push_back({root + "/" + f.path, TarEntry::Type::File, f.content, f.mode});
  return entries;
}

// Writes the entries exactly in the order given, without adding parents or checking paths, so a
// test can also build unusual archives. With neither Gz nor Xz no filter is added and the tar
// stays uncompressed.
void write_tarball(const fs::path& file, const std::vector<TarEntry>& entries, Compression compression) {
  fs::create_directories(file.parent_path());
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  // libarchive needs the format and the filters chosen before the file is opened. The unique_ptr
  // frees the archive when one of the checks throws.
  check(archive_write_set_format_pax_restricted(a.get()), a.get(), "format");
  if (compression == Compression::Gz) check(archive_write_add_filter_gzip(a.get()), a.get(), "gzip");
  if (compression == Compression::Xz) check(archive_write_add_filter_xz(a.get()), a.get(), "xz");
  check(archive_write_open_filename(a.get(), file.c_str()), a.get(), "open");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode & 07777);
    archive_entry_set_mtime(entry.get(), e.mtime, 0);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size is part of the tar header, so it must be known before the header is written,
        // and data beyond it would not be stored.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Dir: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Type::HardLink:
        // A hard link is a regular file entry that names its target and carries no data of its
        // own, hence no size here.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Type::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
      case TarEntry::Type::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
    }
    check(archive_write_header(a.get(), entry.get()), a.get(), "header");
    if (e.type == TarEntry::Type::File && !e.content.empty() &&
        archive_write_data(a.get(), e.content.data(), e.content.size()) < 0)
      check(ARCHIVE_FATAL, a.get(), "data");
  }
  // Closing writes the end of the archive and flushes the compressor. It is done explicitly
  // because a failure inside the deleter would go unnoticed.
  check(archive_write_close(a.get()), a.get(), "close");
}

void write_installer_tarball(const fs::path& file, const MockInstaller& installer, Compression compression,
                             std::string_view top) {
  write_tarball(file, installer_entries(installer, top), compression);
}

// Packs an existing directory with the system's tar instead of libarchive. Unlike write_tarball it
// does not create the directory of the output file, so that must exist before the shell opens the
// redirection.
void system_tarball(const fs::path& parent, std::string_view top, const fs::path& file, Compression compression) {
  std::string command = "tar --format=pax -C " + quoted(parent) + " -cf - '" + std::string(top) + "'";
  if (compression == Compression::Gz) command += " | gzip -c";
  if (compression == Compression::Xz) command += " | xz -c";
  command += " > " + quoted(file);
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string sha256_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(64 * 1024);
  // The last read usually comes up short and ends the loop, but its gcount bytes are still hashed.
  // An empty file adds 0 bytes and gets the digest of empty input.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // Two hex digits and the terminating null. The zero padding keeps each byte at two characters,
    // so 0x0a becomes "0a" and the 32-byte digest gives 64 characters.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

void write_sha256_file(const fs::path& file) {
  // Uses the line layout of sha256sum: the hash, two spaces and the bare file name, without its
  // directory. The file must be complete before this call, since it is read back to be hashed.
  write_text(fs::path(file.string() + ".sha256"), sha256_file(file) + "  " + file.filename().string() + "\n");
}

std::string mock_component_name(const MockPackage& package, const MockBuild& build) {
  return build.target == "*" ? package.name : package.name + "-" + build.target;
}

MockChannel mock_toolchain(std::string name, std::string date, std::string target, std::vector<MockFile> velkc_files,
                           std::vector<MockFile> tolva_files) {
  MockChannel channel{.name = std::move(name), .date = std::move(date)};
  // The velk package has no files of its own; it only points to velkc and tolva for the same
  // target. Its version text uses channel.date because the date parameter has already been moved
  // from.
  channel.packages.push_back({.name = "velk",
                              .version = "1.0.0 (abc " + channel.date + ")",
                              .builds = {{.target = target, .components = {{"velkc", target}, {"tolva", target}}}}});
  channel.packages.push_back(
      {.name = "velkc", .version = "1.0.0", .builds = {{.target = target, .files = std::move(velkc_files)}}});
  channel.packages.push_back(
      {.name = "tolva", .version = "1.0.0", .builds = {{.target = target, .files = std::move(tolva_files)}}});
  return channel;
}

// The reference points into the channel, so it is valid only until the package list or that
// package's builds change. A velk package with no build or several is refused, as the choice would
// be unclear.
MockBuild& mock_velk_build(MockChannel& channel) {
  for (auto& package : channel.packages)
    if (package.name == "velk" && package.builds.size() == 1) return package.builds.front();
  throw std::runtime_error("the channel has no single velk build");
}

// The directory below root and the URL below server_url share the path dist/DATE/, so a server
// that maps its paths onto root delivers the files the manifest names.
Manifest write_mock_channel(const fs::path& root, const MockChannel& channel, std::string_view server_url) {
  const fs::path dated = root / "dist" / channel.date;
  const std::string url_base = std::string(server_url) + "/dist/" + channel.date + "/";
  Manifest manifest;
  manifest.manifest_version = "2";
  manifest.date = channel.date;
  for (const auto& pkg : channel.packages) {
    // Only a single build for "*" makes a package target-independent. The inner loop then runs
    // exactly once, which is why wild holds a value when it is dereferenced further down.
    const bool wildcard = pkg.builds.size() == 1 && pkg.builds.front().target == "*";
    vizadi::dist::Targeted targeted;
    std::optional<TargetedPackage> wild;
    for (const auto& build : pkg.builds) {
      // Starts without bins, and an unavailable build stays that way: it is listed in the manifest
      // with its components and extensions, but no tarball is written for it.
      TargetedPackage tp{std::nullopt, build.components, build.extensions};
      if (build.available) {
        MockInstaller installer{{{mock_component_name(pkg, build), build.files, {}}}};
        const std::string name = build_file_name(pkg, build);
        PackageBins bins;
        write_installer_tarball(dated / (name + ".tar.gz"), installer, Compression::Gz);
        write_sha256_file(dated / (name + ".tar.gz"));
        bins.url = url_base + name + ".tar.gz";
        // Hashed from the finished file, so the tarball must be written first. The xz variant
        // packs the same installer but needs its own hash, because the compressed bytes differ.
        bins.hash = sha256_file(dated / (name + ".tar.gz"));
        if (build.xz) {
          write_installer_tarball(dated / (name + ".tar.xz"), installer, Compression::Xz);
          write_sha256_file(dated / (name + ".tar.xz"));
          bins.xz_url = url_base + name + ".tar.xz";
          bins.xz_hash = sha256_file(dated / (name + ".tar.xz"));
        }
        tp.bins = std::move(bins);
      }
      if (wildcard)
        wild = std::move(tp);
      else
        targeted.builds.emplace(build.target, std::move(tp));
    }
    Package package{pkg.version, wildcard ? vizadi::dist::PackageTargets(vizadi::dist::Wildcard{std::move(*wild)})
                                          : vizadi::dist::PackageTargets(std::move(targeted))};
    manifest.packages.emplace(pkg.name, std::move(package));
  }
  for (const auto& [from, to] : channel.renames) {
    manifest.renames.emplace(from, to);
    // Both directions are filled from the same pair, so a lookup by the old or by the new name
    // agrees.
    manifest.reverse_renames.emplace(to, from);
  }
  const std::string text = vizadi::dist::manifest_to_text(manifest);
  const std::string file_name = "channel-velk-" + channel.name + ".toml";
  // The same text goes to dist/ and to the dated directory, each copy with its own checksum file,
  // so the channel can be fetched as the current one or by its date.
  for (const fs::path& dir : {root / "dist", dated}) {
    write_text(dir / file_name, text);
    write_sha256_file(dir / file_name);
  }
  return manifest;
}

}  // namespace test_support
