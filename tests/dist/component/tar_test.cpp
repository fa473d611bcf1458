/*
 * Builds tarballs in a scratch folder, opens them through the gzip, xz or bare tar readers, and
 * checks the unpacked tree, the errors and the cleanup. The fixture's open() picks the reader for
 * a compression and boxes the package behind ComponentPackage; the package owns a temporary
 * directory below cfg.root_directory, which goes when the package is released. The failure tests
 * look at the error with its innermost cause, at a sentinel folder outside the destination and at
 * the temporary root, which must end up empty. The install tests carry a package through a
 * Transaction, whose commit decides whether the files stay in the prefix.
 */
#include "src/dist/component/tar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "src/dist/component/components.h"
#include "src/dist/component/transaction.h"
#include "src/dist/manifest_toml.h"
#include "src/dist/prefix.h"
#include "tests/support/file_limit.h"
#include "tests/support/mock_dist.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist::component;
using test_support::Compression;
using test_support::MockInstaller;
using test_support::TarEntry;
using Type = TarEntry::Type;

constexpr std::time_t MTIME = 1'500'000'000;

using test_files::slurp;
using test_files::spit;
// 07777 keeps the set-user-id, set-group-id and sticky bits beside the nine permission bits, so a
// kept 04755 would not pass for 0755.
unsigned mode_of(const fs::path& path) { return static_cast<unsigned>(fs::status(path).permissions()) & 07777; }
// The file clock may count from another epoch than the system clock, so the time is converted
// before it becomes a time_t.
std::time_t mtime_of(const fs::path& path) {
  auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(path));
  return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}
// std::filesystem offers no access time, hence stat(); -1 marks a failed call and cannot equal
// MTIME.
std::time_t atime_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_atime : -1;
}
// The innermost cause's message, where the I/O error is.
std::string cause_text(const Error& error) {
  const base::ErrorObject* cause = error.cause();
  if (cause == nullptr) return "";
  while (cause->cause() != nullptr) cause = cause->cause();
  return cause->message();
}

// An installer with one component whose files carry different modes.
MockInstaller velkc_installer() {
  // The 100,000-byte file spans 196 tar blocks of 512 bytes, so its content arrives over many
  // blocks. 04755 carries set-user-id, and 0464 lets the group write but not the owner.
  return {{{"velkc",
            {{"bin/velkc", "#!/bin/sh\necho velkc\n", 0755},
             {"lib/libvelk.so", std::string(100'000, 'v'), 0644},
             {"share/readonly.txt", "ro", 0444},
             {"bin/setuid-tool", "suid", 04755},
             {"etc/group-writable", "gw", 0464}}}}};
}

// A stream that gives `good` bytes of a text, then fails (or panics).
class FailingStream final : public ByteStream {
 public:
  // good must not exceed data.size(), because read() limits its copying by good alone.
  FailingStream(std::string data, std::size_t good, bool panics = false)
      : data_(std::move(data)), good_(good), panics_(panics) {}
  // pos_ carries over between calls: with 10 good bytes and a buffer of 4 the reads give 4, 4 and
  // 2, and the next one fails. No read reports 0 to a non-empty buffer, so the reader sees a
  // failure instead of an ordinary end.
  IoResult<std::size_t> read(std::span<std::byte> buf) override {
    if (pos_ >= good_ && panics_) panic("stream gone");
    if (pos_ >= good_) return std::unexpected(base::IoError(std::make_error_code(std::errc::io_error), "disk gone"));
    std::size_t n = std::min(buf.size(), good_ - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t good_;
  bool panics_;
  std::size_t pos_ = 0;
};

class Tarballs : public ::testing::Test {
 protected:
  Tarballs() {
    // Named but not created here; a later test relies on it being absent until a temporary
    // directory is needed.
    cfg.root_directory = env.root() / "tmp";
    // Records the directories reported as deleted. The handler holds this, so cfg must not be used
    // once the fixture is gone.
    cfg.notify_handler = [this](const TempNotification& n) {
      if (auto* d = std::get_if<temp_notification::DirectoryDeletion>(&n)) deleted.push_back(d->path);
    };
    fs::create_directories(sentinel);
    spit(sentinel / "keep", "precious");
  }

  fs::path file(const std::string& name) const { return env.root() / name; }

  // Opens by the compression; None goes to the tar reader directly.
  Result<std::unique_ptr<ComponentPackage>> open(const fs::path& path, Compression compression) {
    auto stream = open_file_stream(path);
    if (!stream) return std::unexpected(Error(base::IoError(stream.error())));
    // Turns a result of one concrete package type into the common interface pointer. The parameter
    // is taken by value because the package, or its error, is moved out of it; decay_t recovers
    // the concrete type for make_unique.
    auto boxed = [](auto package) -> Result<std::unique_ptr<ComponentPackage>> {
      if (!package) return std::unexpected(std::move(package.error()));
      return std::make_unique<std::decay_t<decltype(*package)>>(std::move(*package));
    };
    switch (compression) {
      case Compression::Gz: return boxed(open_tar_gz_package(*stream, cfg));
      case Compression::Xz: return boxed(open_tar_xz_package(*stream, cfg));
      case Compression::None: break;
    }
    // None leaves the switch and comes here. A failure to unpack is returned as it is; success is
    // a test failure, and the made-up error merely gives the caller something to hold.
    auto tar = unpack_tar_package(*stream, cfg);
    if (!tar) return std::unexpected(std::move(tar.error()));
    ADD_FAILURE() << "a bare tar package is no component package";
    return std::unexpected(Error(kind::Msg{"bare"}));
  }

  // The names catch a new file, the content catches a write through a link onto keep, and evil
  // beside the folder catches an entry that got out of the temporary directory by another path.
  void expect_sentinel_untouched() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(sentinel)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"keep"});
    EXPECT_EQ(slurp(sentinel / "keep"), "precious");
    EXPECT_FALSE(fs::exists(env.root() / "evil"));
  }
  // Every temporary directory made has been removed again.
  void expect_no_temp_dirs() {
    if (!fs::exists(cfg.root_directory)) return;
    EXPECT_TRUE(fs::is_empty(cfg.root_directory));
  }

  // Declared before the members that use its root: sentinel is initialised from env, so the order
  // matters.
  test_support::ScopedEnv env;
  temp::Cfg cfg;
  fs::path sentinel = env.root() / "sentinel";
  std::vector<fs::path> deleted;
};

class EachCompression : public Tarballs, public ::testing::WithParamInterface<Compression> {};

TEST_P(EachCompression, UnpacksFilesWithModesAndTimesAndInstallsThem) {
  auto tarball = file("velkc.tar");
  test_support::write_installer_tarball(tarball, velkc_installer(), GetParam());
  auto package = open(tarball, GetParam());
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_TRUE((*package)->contains("velkc", std::nullopt));
  EXPECT_EQ((*package)->components(), std::vector<std::string>{"velkc"});

  // The interface has no tar(), so the cast relies on open() having boxed the type that belongs to
  // this compression.
  const auto& tar = GetParam() == Compression::Gz ? static_cast<TarGzPackage&>(**package).tar()
                                                  : static_cast<TarXzPackage&>(**package).tar();
  // A copy, since the path is needed after the package that owns the directory is released.
  const fs::path root = tar.dir().path();
  EXPECT_EQ(tar.package().path(), root);
  EXPECT_EQ(root.parent_path(), cfg.root_directory);
  EXPECT_EQ(slurp(root / "velkc/lib/libvelk.so"), std::string(100'000, 'v'));
  EXPECT_EQ(mode_of(root / "velkc/bin/velkc"), 0755u);
  EXPECT_EQ(mode_of(root / "velkc/lib/libvelk.so"), 0644u);
  EXPECT_EQ(mode_of(root / "velkc/share/readonly.txt"), 0444u);
  EXPECT_EQ(mode_of(root / "velkc/bin/setuid-tool"), 0755u) << "set-user-id is never kept";
  // 0464 lacks 0200, the owner's write bit, so the group's is dropped as well and 0444 remains;
  // 0644 above has it and stays.
  EXPECT_EQ(mode_of(root / "velkc/etc/group-writable"), 0444u) << "no owner write: read-only for all";
  EXPECT_EQ(mtime_of(root / "velkc/bin/velkc"), MTIME);
  EXPECT_EQ(mtime_of(root / "velkc/share/readonly.txt"), MTIME);
  // Checked on a file whose content was not read here, as reading can change the access time.
  EXPECT_EQ(atime_of(root / "velkc/bin/velkc"), MTIME);

  // The package serves an install; releasing it removes what is left.
  auto prefix = dist::InstallPrefix::from(env.root() / "prefix");
  DistNotifyHandler notify = [](const DistNotification&) {};
  auto registry = open_installed_components(prefix);
  ASSERT_TRUE(registry);
  auto opened = Transaction::open(prefix, cfg, notify);
  ASSERT_TRUE(opened) << opened.error().message();
  auto tx = (*package)->install(*registry, "velkc", std::nullopt, std::move(*opened));
  ASSERT_TRUE(tx) << tx.error().message();
  transaction_commit(std::move(*tx));
  EXPECT_EQ(mode_of(prefix.abs_path("bin/velkc")), 0755u);
  EXPECT_FALSE(fs::exists(root / "velkc/bin/velkc"));
  package->reset();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), root), deleted.end());
  expect_no_temp_dirs();
}

INSTANTIATE_TEST_SUITE_P(Tarballs, EachCompression, ::testing::Values(Compression::Gz, Compression::Xz),
                         [](const auto& info) { return info.param == Compression::Gz ? "Gz" : "Xz"; });

// What real tools make: GNU tar in pax format (long names, a UTF-8 name in
// a pax header, folder entries), the system's gzip and xz.
TEST_F(Tarballs, UnpacksWhatTheSystemToolsMake) {
  // A tar header's name field holds 100 bytes, and the file name alone has 200, so an extension
  // must carry the path of 120 + 1 + 200 characters.
  const std::string long_dir(120, 'd');
  const std::string long_name(200, 'f');
  const std::string utf8_name = "r\xc3\xa9sum\xc3\xa9-\xe2\x9c\x93.txt";
  MockInstaller installer{{{"velkc",
                            {{"bin/velkc", "tool", 0755},
                             {long_dir + "/" + long_name, "long", 0644},
                             {"share/" + utf8_name, "utf8", 0644}}}}};
  test_support::write_installer_dir(installer, file("src") / "velk-1.0-x86_64");
  for (auto compression : {Compression::Gz, Compression::Xz}) {
    SCOPED_TRACE(compression == Compression::Gz ? "gzip" : "xz");
    auto tarball = file(compression == Compression::Gz ? "system.tar.gz" : "system.tar.xz");
    test_support::system_tarball(file("src"), "velk-1.0-x86_64", tarball, compression);
    auto package = open(tarball, compression);
    ASSERT_TRUE(package) << package.error().message() << ": " << cause_text(package.error());
    EXPECT_TRUE((*package)->contains("velkc", std::nullopt));
    const auto& tar = compression == Compression::Gz ? static_cast<TarGzPackage&>(**package).tar()
                                                     : static_cast<TarXzPackage&>(**package).tar();
    const fs::path root = tar.dir().path() / "velkc";
    EXPECT_EQ(slurp(root / long_dir / long_name), "long");
    EXPECT_EQ(slurp(root / "share" / utf8_name), "utf8");
    EXPECT_EQ(mode_of(root / "bin/velkc"), 0755u);
  }
}

// Where an accepted entry lands below the destination.
TEST_F(Tarballs, EntryPathsLoseTheirFirstComponent) {
  struct Case {
    std::string entry;
    std::string lands;
  };
  // Slashes and backslashes both separate, then the first part goes: top//d/./dots lands as
  // d/dots, with the empty and dot parts dropped. A leading dot counts as the first part, so
  // ./top/kept-top keeps its top.
  const Case cases[] = {
      {"top/a/plain", "a/plain"},
      {"top\\b\\backslashes", "b/backslashes"},
      {"top/c/mixed\\seps", "c/mixed/seps"},
      {"./top/kept-top", "top/kept-top"},
      {"top//d/./dots", "d/dots"},
      {"top/no/folder/entries/deep", "no/folder/entries/deep"},
  };
  std::vector<TarEntry> entries;
  for (const auto& c : cases) entries.push_back({c.entry, Type::File, c.entry});
  // A later entry of the same path replaces the earlier file.
  entries.push_back({"top/a/plain", Type::File, "again"});
  test_support::write_tarball(file("paths.tar"), entries, Compression::None);
  auto stream = open_file_stream(file("paths.tar"));
  ASSERT_TRUE(stream);
  fs::create_directory(file("dest"));
  auto unpacked = unpack_tar_entries(*stream, file("dest"));
  ASSERT_TRUE(unpacked) << cause_text(unpacked.error());
  for (const auto& c : cases) {
    if (c.lands == "a/plain") continue;
    EXPECT_EQ(slurp(file("dest") / c.lands), c.entry) << c.entry;
  }
  EXPECT_EQ(slurp(file("dest") / "a/plain"), "again");
}

// Entries that begin with "./" keep their top-level folder, so the tree is
// no installer directory; the failure removes it.
TEST_F(Tarballs, DotSlashEntriesAreNoInstallerDirectory) {
  // Stripping takes the dot, so the version file lies in velk-pkg, one level below where it is
  // looked for.
  test_support::write_installer_tarball(file("dot.tar.gz"), velkc_installer(), Compression::Gz, "./velk-pkg");
  auto package = open(file("dot.tar.gz"), Compression::Gz);
  ASSERT_FALSE(package);
  // The unpacking itself succeeds, hence a reading error and not ExtractingPackage.
  auto* reading = package.error().kind().get<kind::ReadingFile>();
  ASSERT_NE(reading, nullptr) << package.error().message();
  EXPECT_STREQ(reading->name, "installer version");
  EXPECT_EQ(deleted.size(), 1u);
  expect_no_temp_dirs();
}

// Hostile and malformed tarballs: each fails with ExtractingPackage, leaves
// nothing beside the destination and no temporary directory behind.
TEST_F(Tarballs, HostileAndMalformedTarballsAreRefused) {
  const std::string outside = (sentinel / "evil").string();
  // From a temporary directory ("tmp/<name>") up to the sentinel's parent.
  const std::string up = "velk-pkg/../../sentinel/evil";
  const std::string LEAVES = "leaves the destination";
  auto valid = test_support::installer_entries(velkc_installer());
  // The extra entries follow a complete installer, so a refusal cannot be put down to missing
  // files, and what was unpacked ahead of them has to go too.
  auto with = [&](std::vector<TarEntry> hostile) {
    auto entries = valid;
    entries.insert(entries.end(), hostile.begin(), hostile.end());
    return entries;
  };
  auto write = [&](std::vector<TarEntry> entries, Compression c) {
    // The closure owns its entries, because it runs in the loop below, after the table's
    // temporaries are gone.
    return [entries = std::move(entries), c](const fs::path& p) { test_support::write_tarball(p, entries, c); };
  };
  // A valid tarball, then its bytes changed.
  auto damaged = [&](Compression c, std::function<void(std::string&)> change) {
    return [this, c, change](const fs::path& p) {
      test_support::write_installer_tarball(p, velkc_installer(), c);
      std::string bytes = slurp(p);
      change(bytes);
      spit(p, bytes);
    };
  };
  auto truncate_to = [](double share) {
    return [share](std::string& b) { b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * share)); };
  };
  struct Case {
    std::string name;
    Compression compression;
    std::function<void(const fs::path&)> make;
    std::string cause;  // part of the innermost cause's text, when fixed
  };
  // In the symlink rows the second entry would be written through the link, and the expected cause
  // names the link. The hard-link row would overwrite keep, which is why its content is compared.
  // velk-pkg/a/b/../../../../sentinel/evil cancels a and b and climbs two more levels, to the same
  // place as up. The trailer rows leave the packed data whole: gzip ends in 8 bytes of checksum
  // and length and loses 4, an xz footer has 12 bytes and loses 8, so success would mean that the
  // end of the stream went unread.
  const Case cases[] = {
      {"dotdot", Compression::Gz, write(with({{up, Type::File, "x"}}), Compression::Gz), LEAVES},
      {"dotdot-deep", Compression::Xz,
       write(with({{"velk-pkg/a/b/../../../../sentinel/evil", Type::File, "x"}}), Compression::Xz), LEAVES},
      {"dotdot-backslash", Compression::Gz,
       write(with({{"velk-pkg\\..\\..\\sentinel\\evil", Type::File, "x"}}), Compression::Gz), LEAVES},
      {"absolute", Compression::Gz, write(with({{outside, Type::File, "x"}}), Compression::Gz), LEAVES},
      {"absolute-backslash", Compression::Gz, write(with({{"\\evil", Type::File, "x"}}), Compression::Gz), LEAVES},
      {"drive", Compression::Gz, write(with({{"velk-pkg/C:/evil", Type::File, "x"}}), Compression::Gz), LEAVES},
      {"drive-relative", Compression::Gz, write(with({{"velk-pkg/c:evil", Type::File, "x"}}), Compression::Gz), LEAVES},
      {"drive-first", Compression::Gz, write(with({{"C:\\velk-pkg\\evil", Type::File, "x"}}), Compression::Gz), LEAVES},
      {"symlink-then-file", Compression::Gz,
       write(with({{"velk-pkg/link", Type::Symlink, "", 0777, sentinel.string()},
                   {"velk-pkg/link/evil", Type::File, "x"}}),
             Compression::Gz),
       "symbolic link"},
      {"relative-symlink-then-file", Compression::Xz,
       write(with({{"velk-pkg/up", Type::Symlink, "", 0777, "../../sentinel"}, {"velk-pkg/up/evil", Type::File, "x"}}),
             Compression::Xz),
       "symbolic link"},
      {"hard-link", Compression::Gz,
       write(with({{"velk-pkg/hl", Type::HardLink, "", 0644, (sentinel / "keep").string()},
                   {"velk-pkg/hl", Type::File, "overwritten"}}),
             Compression::Gz),
       "hard link"},
      {"fifo", Compression::Gz, write(with({{"velk-pkg/fifo", Type::Fifo}}), Compression::Gz), "FIFO"},
      {"device", Compression::Gz, write(with({{"velk-pkg/null", Type::CharDevice}}), Compression::Gz), "device"},
      {"not-utf8", Compression::Gz, write(with({{"velk-pkg/caf\xe9", Type::File, "x"}}), Compression::Gz), "UTF-8"},
      {"file-at-top", Compression::Gz, write({{"velk-pkg", Type::File, "x"}}, Compression::Gz), ""},
      {"truncated-gzip", Compression::Gz, damaged(Compression::Gz, truncate_to(0.5)), ""},
      {"truncated-gzip-trailer", Compression::Gz,
       damaged(Compression::Gz, [](std::string& b) { b.resize(b.size() - 4); }), "premature eof"},
      {"truncated-xz", Compression::Xz, damaged(Compression::Xz, truncate_to(0.5)), "premature eof"},
      {"truncated-xz-footer", Compression::Xz,
       damaged(Compression::Xz, [](std::string& b) { b.resize(b.size() - 8); }), "premature eof"},
      {"corrupt-xz", Compression::Xz, damaged(Compression::Xz, [](std::string& b) { b[b.size() / 2] ^= 0x55; }), ""},
      {"bad-gzip-header", Compression::Gz, damaged(Compression::Gz, [](std::string& b) { b[0] = 'X'; }),
       "invalid gzip header"},
      {"bad-tar-header", Compression::Gz,
       [&](const fs::path& p) {
         // The checksum of the second header no longer matches.
         test_support::write_tarball(file("plain.tar"), valid, Compression::None);
         std::string bytes = slurp(file("plain.tar"));
         // Assumes that the first entry has no data, so that the second header starts at 512. Byte
         // 10 lies in its name field; flipping bit 0x20 moves the byte by 32, and the stored sum
         // no longer agrees.
         bytes[512 + 10] ^= 0x20;
         spit(file("plain.tar"), bytes);
         // Packed after the change, so gzip's own checksum is right and the tar layer has to
         // notice. ASSERT_EQ leaves this lambda, not the test.
         ASSERT_EQ(std::system(("gzip -c '" + file("plain.tar").string() + "' > '" + p.string() + "'").c_str()), 0);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tarball = file(c.name + ".tarball");
    c.make(tarball);
    auto package = open(tarball, c.compression);
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().kind().get<kind::ExtractingPackage>(), nullptr) << package.error().message();
    EXPECT_EQ(package.error().message(), "failed to extract package (perhaps you ran out of disk space?)");
    EXPECT_NE(package.error().cause(), nullptr);
    if (!c.cause.empty()) {
      EXPECT_NE(cause_text(package.error()).find(c.cause), std::string::npos) << cause_text(package.error());
    }
    expect_sentinel_untouched();
    expect_no_temp_dirs();
  }
}

TEST_F(Tarballs, StreamAndDiskFailuresRemoveThePartialTree) {
  // A missing file: nothing is made.
  auto missing = open_tar_gz_package_file(file("missing.tar.gz"), cfg);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().kind().get<kind::ExtractingPackage>(), nullptr);
  EXPECT_NE(missing.error().cause(), nullptr);
  // The tarball is opened before a temporary directory is made, so not even the root appears.
  EXPECT_FALSE(fs::exists(cfg.root_directory));

  test_support::write_installer_tarball(file("ok.tar.gz"), velkc_installer(), Compression::Gz);
  const std::string bytes = slurp(file("ok.tar.gz"));

  // The caller's stream fails midway: its own error is the cause.
  FailingStream failing(bytes, bytes.size() / 2);
  auto from_stream = open_tar_gz_package(failing, cfg);
  ASSERT_FALSE(from_stream);
  EXPECT_NE(from_stream.error().kind().get<kind::ExtractingPackage>(), nullptr);
  EXPECT_EQ(cause_text(from_stream.error()), "disk gone");
  expect_no_temp_dirs();

  // A panic of the stream, inside the tar reader's reading, reaches the
  // caller as itself, and the partial tree goes on the way.
  FailingStream panicking(bytes, bytes.size() / 2, true);
  deleted.clear();
  try {
    (void)open_tar_gz_package(panicking, cfg);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.message(), "stream gone");
  }
  EXPECT_EQ(deleted.size(), 1u);  // made once the tar reader began
  expect_no_temp_dirs();

  // The disk fills up while a file is written.
  {
    platform::fault::Scoped full(platform::fault::Op::Write, ENOSPC, 1, 2);
    auto package = open_tar_gz_package_file(file("ok.tar.gz"), cfg);
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().kind().get<kind::ExtractingPackage>(), nullptr);
    EXPECT_EQ(cause_text(package.error()), base::IoError(std::error_code(ENOSPC, std::system_category())).message());
  }
  expect_no_temp_dirs();
}

// A tarball of a few hundred bytes unpacks into a tree far deeper than the
// descriptors the process may hold: installing, rolling back, removing a
// committed install and releasing the package each leave nothing behind.
TEST_F(Tarballs, DeepTreesNeedNoDescriptorPerLevel) {
  // 1,500 levels give a path of 1 + 3,000 + 7 = 3,008 characters with /bottom, below Linux's limit
  // of 4,096 with room for the prefix in front; many more levels would exceed it.
  std::string deep = "d";
  for (int level = 0; level < 1500; ++level) deep += "/a";
  test_support::write_installer_tarball(file("deep.tar.gz"), {{{"deep", {{deep + "/bottom", "x"}}, {"dir:d"}}}},
                                        Compression::Gz);
  // Set after the tarball is written and kept to the end of the test. A walk that held one
  // descriptor per folder would run out long before 1,501 folders.
  test_support::ScopedFileLimit few(64);
  auto prefix = dist::InstallPrefix::from(env.root() / "prefix");
  std::vector<std::string> failures;
  // Non-fatal errors arrive as notifications, not as return values, so they are collected and must
  // be none at the end.
  DistNotifyHandler notify = [&](const DistNotification& n) {
    if (std::holds_alternative<dist_notification::NonFatalError>(n)) failures.push_back(message(n));
  };
  auto registry = open_installed_components(prefix);
  ASSERT_TRUE(registry);
  // Throws on failure, as a fatal assertion cannot be used in a lambda that returns a value.
  auto open_tx = [&] {
    auto tx = Transaction::open(prefix, cfg, notify);
    if (!tx) throw std::runtime_error(tx.error().message());
    return std::move(*tx);
  };
  // The package is local and is released on return, while the transaction lives on; the installed
  // tree must not depend on it by then.
  auto install = [&] {
    auto package = open_tar_gz_package_file(file("deep.tar.gz"), cfg);
    EXPECT_TRUE(package) << package.error().message();
    auto tx = package->install(*registry, "deep", std::nullopt, open_tx());
    EXPECT_TRUE(tx) << tx.error().message();
    EXPECT_EQ(slurp(prefix.abs_path(deep + "/bottom")), "x");
    return std::move(*tx);
  };
  { Transaction rolled_back = install(); }
  EXPECT_FALSE(fs::exists(prefix.abs_path("d")));
  expect_no_temp_dirs();

  transaction_commit(install());
  auto installed = installed_component_for(*registry, "deep");
  // Two checks in one: the lookup worked, and it found something. The registry was opened before
  // the install and still finds the component.
  ASSERT_TRUE(installed && *installed);
  auto removed = uninstall_component(**installed, open_tx());
  ASSERT_TRUE(removed) << removed.error().message();
  transaction_commit(std::move(*removed));
  EXPECT_FALSE(fs::exists(prefix.abs_path("d")));
  expect_no_temp_dirs();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

// The mock distribution's files are what the readers expect: a manifest
// that parses to the model it was made from, checksum files, and tarballs
// that open as packages of the named component.
TEST_F(Tarballs, MockChannelServesManifestsChecksumsAndPackages) {
  const fs::path server = env.root() / "server";
  const std::string url = "file://" + server.string();
  // velkc is built for one target, velk-docs for the wildcard. The docs target ends in false, and
  // below it has no xz address, while velkc has one.
  test_support::MockChannel channel{
      "stable",
      "2024-05-01",
      {{"velkc", "1.8.0", {{"x86_64-pc-windows-msvc", true, {{"bin/velkc.exe", "exe", 0755}}}}},
       {"velk-docs", "1.8.0", {{"*", true, {{"share/doc/index.html", "<html>"}}, {}, {}, false}}}}};
  auto manifest = test_support::write_mock_channel(server, channel, url);

  // The same manifest is published as the current one and under its date, and both must parse to
  // the model that was returned.
  for (const fs::path& dir : {server / "dist", server / "dist/2024-05-01"}) {
    const fs::path toml = dir / "channel-velk-stable.toml";
    auto parsed = dist::parse_channel_manifest(slurp(toml));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, manifest);
    // A SHA-256 sum is 32 bytes, 64 hex digits; what follows them in the file is not compared.
    EXPECT_EQ(slurp(toml.string() + ".sha256").substr(0, 64), test_support::sha256_file(toml));
  }

  const auto& velkc = std::get<dist::Targeted>(manifest.packages.at("velkc").targets);
  const auto& bins = *velkc.builds.at("x86_64-pc-windows-msvc").bins;
  ASSERT_TRUE(bins.xz_url);
  const std::string prefix = url + "/";
  ASSERT_TRUE(bins.xz_url->starts_with(prefix));
  // The address minus url and its slash is the path below server. The check above makes sure the
  // prefix is there before it is cut off.
  const fs::path xz = server / bins.xz_url->substr(prefix.size());
  EXPECT_EQ(*bins.xz_hash, test_support::sha256_file(xz));
  auto package = open(xz, Compression::Xz);
  ASSERT_TRUE(package) << package.error().message();
  EXPECT_TRUE((*package)->contains("velkc-x86_64-pc-windows-msvc", "velkc"));

  const auto& docs = std::get<dist::Wildcard>(manifest.packages.at("velk-docs").targets).build;
  EXPECT_FALSE(docs.bins->xz_url);
  auto gz = open(server / docs.bins->url.substr(prefix.size()), Compression::Gz);
  ASSERT_TRUE(gz) << gz.error().message();
  EXPECT_EQ((*gz)->components(), std::vector<std::string>{"velk-docs"});
}

}  // namespace
