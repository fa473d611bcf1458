// xz tarballs of many blocks, as parallel compressors write them: decoded
// side by side, they unpack exactly as one of a single block, and damage in
// any block is still an unpack failure that leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "src/dist/component/tar.h"
#include "tests/support/mock_dist.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist::component;
using test_files::slurp;
using test_files::spit;

// A fatal gtest assertion would only return from this function and let the fixture go on without
// its archive, so a failing command throws instead.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class XzBlocks : public ::testing::Test {
 protected:
  XzBlocks() {
    cfg.root_directory = env.root() / "tmp";
    std::mt19937 random(5);
    // Each file comes to just over 20,000 bytes, which tar pads to 20,480 and heads with 512 more.
    // Forty of them make 839,680 bytes, a little over 51 blocks of 16,384.
    for (int i = 0; i < 40; ++i) {
      std::string text;
      while (text.size() < 20'000) text += "word" + std::to_string(random() % 5000) + " ";
      installer.components.front().files.push_back({"lib/f" + std::to_string(i), text});
    }
    test_support::write_installer_dir(installer, env.root() / "src/velk-1.0");
    // Blocks of 16 KiB: some fifty of them.
    run("tar -C '" + (env.root() / "src").string() + "' -cf - velk-1.0 | xz -T2 --block-size=16KiB > '" +
        archive.string() + "'");
  }

  // Throws when the file cannot be opened, so a missing archive is not mistaken for the unpack
  // failure that the damage test expects.
  Result<TarXzPackage> open(const fs::path& file) {
    auto stream = open_file_stream(file);
    if (!stream) throw std::runtime_error("cannot open " + file.string());
    return open_tar_xz_package(*stream, cfg);
  }
  // A root directory that does not exist counts as empty, and must be tested first because
  // fs::is_empty throws on a missing path.
  bool no_temp_dirs() const { return !fs::exists(cfg.root_directory) || fs::is_empty(cfg.root_directory); }

  // Stays ahead of archive: members are initialised in this order, and archive's initialiser asks
  // env for its root.
  test_support::ScopedEnv env;
  temp::Cfg cfg;
  test_support::MockInstaller installer{{{"velkc", {}}}};
  const fs::path archive = env.root() / "blocks.tar.xz";
};

TEST_F(XzBlocks, UnpackAsOneBlockWould) {
  auto package = open(archive);
  ASSERT_TRUE(package) << package.error().message();
  for (const auto& f : installer.components.front().files)
    ASSERT_EQ(slurp(package->tar().dir().path() / "velkc" / f.path), f.content) << f.path;
}

TEST_F(XzBlocks, DamageInAnyBlockFailsTheUnpack) {
  const std::string bytes = slurp(archive);
  struct Case {
    const char* what;
    std::string data;
  };
  std::string flipped_early = bytes, flipped_late = bytes;
  // XOR with a non-zero value changes the byte whatever it was.
  flipped_early[bytes.size() / 5] ^= 0x55;
  flipped_late[bytes.size() * 4 / 5] ^= 0x55;
  const Case cases[] = {
      {"a byte changed in an early block", flipped_early},
      {"a byte changed in a late block", flipped_late},
      {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
      {"cut before the index", bytes.substr(0, bytes.size() - 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path damaged = env.root() / "damaged.tar.xz";
    spit(damaged, c.data);
    auto package = open(damaged);
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().kind().get<kind::ExtractingPackage>(), nullptr) << package.error().message();
    // Checked while the failed result is still held, so the clean-up has to be done by the time
    // open returns.
    EXPECT_TRUE(no_temp_dirs());
  }
}

}  // namespace
