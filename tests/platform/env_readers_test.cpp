// The two readers of a variable: its bytes, and its text when the bytes are
// valid UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/env.h"
#include "tests/support/scoped_env.h"

namespace {

// The byte reader must hand back exactly what was set, malformed or not. A variable set to nothing
// still counts as set: both readers give an empty string there, not nullopt.
TEST(EnvReaders, BytesAlwaysTextOnlyWhenValidUtf8) {
  struct Case {
    const char* what;
    std::optional<std::string> value;  // none: unset
    bool text;
  };
  // C0 AF would decode to 2F, which fits in one byte; ED A0 80 would decode to the surrogate D800;
  // E2 announces three bytes but only two are there.
  const Case cases[] = {
      {"unset", std::nullopt, false},
      {"empty", "", true},
      {"ASCII", "stable", true},
      {"UTF-8", "nightly-\xc3\xa9t\xc3\xa9", true},
      {"stray continuation byte", "a\x80z", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"cut short", "ok\xe2\x82", false},
  };
  test_support::ScopedEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value)
      env.set("VIZADI_TEST_READER", *c.value);
    else
      env.unset("VIZADI_TEST_READER");
    EXPECT_EQ(platform::get_env("VIZADI_TEST_READER"), c.value);
    EXPECT_EQ(platform::get_env_utf8("VIZADI_TEST_READER"), c.text ? c.value : std::nullopt);
  }
}

}  // namespace
