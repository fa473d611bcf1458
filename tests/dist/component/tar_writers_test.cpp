#include "src/dist/component/tar_writers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fault.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;
using namespace vizadi;
using namespace vizadi::dist::component;
using test_files::slurp;

std::vector<std::byte> bytes(const std::string& text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

// A whole file in one piece.
FilePiece whole(fs::path path, const std::string& text, std::int64_t mtime = 1'600'000'000) {
  return {.path = std::move(path), .perms = 0644, .mtime = mtime, .data = bytes(text), .first = true, .last = true};
}

// The errno value at the root of an unpack failure.
int cause_errno(const Error& error) {
  EXPECT_NE(error.kind().get<kind::ExtractingPackage>(), nullptr) << error.message();
  const auto* io = dynamic_cast<const base::IoError*>(error.cause());
  return io != nullptr ? io->code().value() : 0;
}

class TarWriters : public ::testing::TestWithParam<unsigned> {
 protected:
  TarWriters() {
    for (int d = 0; d < 5; ++d) fs::create_directories(dir / ("d" + std::to_string(d)));
  }
  test_support::ScopedEnv env;
  const fs::path dir = env.root() / "out";
};

// Many files over several folders, one of them in many pieces larger than
// what may wait to be written, and a path written twice: every byte lands,
// in order, with its time.
TEST_P(TarWriters, WriteEveryFileInOrder) {
  FileWriters writers(GetParam());
  for (int i = 0; i < 300; ++i)
    writers.send(whole(dir / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)), "file " + std::to_string(i)));
  std::string large;
  for (int piece = 0; piece < 40; ++piece) {
    const std::string text(512 * 1024, static_cast<char>('a' + piece % 26));
    large += text;
    writers.send({.path = piece == 0 ? dir / "d1/large" : fs::path(),
                  .perms = 0600,
                  .mtime = 1'700'000'000,
                  .data = bytes(text),
                  .first = piece == 0,
                  .last = piece == 39});
  }
  writers.send(whole(dir / "d2/twice", "first"));
  writers.send(whole(dir / "d2/twice", "second"));
  ASSERT_TRUE(writers.finish({}));

  for (int i = 0; i < 300; ++i) {
    const fs::path file = dir / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i));
    ASSERT_EQ(slurp(file), "file " + std::to_string(i));
  }
  EXPECT_TRUE(slurp(dir / "d1/large") == large);
  EXPECT_EQ(slurp(dir / "d2/twice"), "second");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "d1/large").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'700'000'000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A writer's first failure is the one returned, before the caller's own
// (which came after what it had sent); without one, the caller's.
TEST_P(TarWriters, FirstFailureWins) {
  {
    FileWriters writers(GetParam());
    writers.send(whole(dir / "missing/f", "x"));
    writers.send(whole(dir / "d0/after-missing", "x"));
    auto result = writers.finish(std::unexpected(Error(kind::ExtractingPackage{})));
    ASSERT_FALSE(result);
    EXPECT_EQ(cause_errno(result.error()), ENOENT);
    EXPECT_TRUE(writers.failed());
    // On the caller's thread, what comes after a failure is never written.
    if (GetParam() == 0) {
      EXPECT_FALSE(fs::exists(dir / "d0/after-missing"));
    }
  }
  {
    // The disk fills up at the eleventh file.
    platform::fault::Scoped full(platform::fault::Op::Write, ENOSPC, 1, 10);
    FileWriters writers(GetParam());
    for (int i = 0; i < 200; ++i) writers.send(whole(dir / "d3" / ("f" + std::to_string(i)), "x"));
    auto result = writers.finish({});
    ASSERT_FALSE(result);
    EXPECT_EQ(cause_errno(result.error()), ENOSPC);
  }
  {
    // The caller's own failure, with none of the writers'.
    FileWriters writers(GetParam());
    writers.send(whole(dir / "d4/fine", "x"));
    auto result = writers.finish(std::unexpected(extracting(std::make_error_code(std::errc::io_error))));
    ASSERT_FALSE(result);
    EXPECT_EQ(cause_errno(result.error()), EIO);
    EXPECT_EQ(slurp(dir / "d4/fine"), "x");
  }
}

// Writers that are released without finishing stop and end their threads.
TEST_P(TarWriters, ReleasedUnfinishedStopAndEnd) {
  {
    FileWriters writers(GetParam());
    for (int i = 0; i < 50; ++i) writers.send(whole(dir / "d0" / ("f" + std::to_string(i)), "x"));
  }
  SUCCEED();
}

// None: on the caller's thread.
INSTANTIATE_TEST_SUITE_P(Threads, TarWriters, ::testing::Values(0u, 1u, 2u));

}  // namespace
