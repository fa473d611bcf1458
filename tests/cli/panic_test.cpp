/*
 * Runs three small functions through exit_status_catching_panic and checks the status it returns,
 * what reaches standard error and whether locals were destroyed on the way out. The cases share
 * the flag released, which an Owner's destructor sets, so the loop clears it before each one.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "src/cli/dispatch.h"
#include "src/errors.h"
#include "tests/support/capture.h"

namespace vizadi::cli {
namespace {

bool released = false;

// Stands for an owner such as an open transaction.
struct Owner {
  ~Owner() { released = true; }
};

int panics() {
  Owner owner;
  panic("assertion failed: the impossible happened");
}

int throws() {
  Owner owner;
  throw std::runtime_error("out of something");
}

int returns_three() { return 3; }

TEST(Panic, EndsWithStatus101AfterUnwinding) {
  struct Case {
    int (*body)();
    int status;
    std::string err;
  };
  const Case cases[] = {
      {panics, 101, "assertion failed: the impossible happened\n"},
      {throws, 101, "out of something\n"},
      {returns_three, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    released = false;
    test_support::CaptureFd err(2);
    int status = exit_status_catching_panic(c.body);
    auto text = err.finish();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, c.err);
    // panics and throws each hold an Owner, so 101 must come with released set; returns_three
    // holds none.
    EXPECT_EQ(released, c.status == 101);
  }
}

}  // namespace
}  // namespace vizadi::cli
