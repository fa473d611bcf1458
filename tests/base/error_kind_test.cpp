/*
 * Checks a small set of two error kinds and an error type built on it. Kind holds either Plain or
 * Quoted and takes its texts from Texts; ToyError adds an optional boxed cause and shows the same
 * texts. The last test takes an error apart again by moving its state and its kind out.
 */
#include "base/error_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "base/chained_error.h"
#include "base/error_object.h"

namespace {

// A set of two kinds with a table of its own.
struct Plain {};
struct Quoted {
  std::string text;
};
// Declared ahead because the two need each other: Kind takes Texts as a template argument, and the
// functions of Texts take Kind::Variant.
struct Texts;
using Kind = base::ErrorKindOf<Texts, Plain, Quoted>;
struct Texts {
  // Index 0 is Plain because it comes first after Texts in the alias; any other index is given as
  // Quoted.
  static std::string_view name(const Kind::Variant& value) { return value.index() == 0 ? "Plain" : "Quoted"; }
  static std::string message(const Kind::Variant& value) {
    if (const auto* quoted = std::get_if<Quoted>(&value)) return "quoted: '" + quoted->text + "'";
    return "plain failure";
  }
  static std::string description(const Kind::Variant& value) {
    return value.index() == 0 ? "plain failure" : "quoted failure";
  }
};

class ToyError final : public base::ChainedError<Kind> {
 public:
  using ChainedError::ChainedError;
};

TEST(ErrorKindOf, TagGetAndTextsFollowTheHeldKind) {
  const Kind plain = Plain{};
  const Kind quoted = Quoted{"x"};

  EXPECT_EQ(plain.tag(), 0u);
  EXPECT_EQ(quoted.tag(), 1u);
  EXPECT_NE(plain.get<Plain>(), nullptr);
  EXPECT_EQ(plain.get<Quoted>(), nullptr);
  ASSERT_NE(quoted.get<Quoted>(), nullptr);
  EXPECT_EQ(quoted.get<Quoted>()->text, "x");
  EXPECT_EQ(quoted.get<Plain>(), nullptr);

  EXPECT_EQ(plain.name(), "Plain");
  EXPECT_EQ(quoted.name(), "Quoted");
  EXPECT_EQ(quoted.message(), "quoted: 'x'");
  EXPECT_EQ(quoted.description(), "quoted failure");
}

TEST(ChainedError, TextsAreTheKindsAndTheCauseIsKeptApart) {
  const ToyError alone(Quoted{"y"});
  EXPECT_EQ(alone.message(), "quoted: 'y'");
  EXPECT_EQ(alone.description(), "quoted failure");
  EXPECT_EQ(alone.cause(), nullptr);

  ToyError wrapping(Plain{}, base::boxed(base::TextError("lower")));
  EXPECT_EQ(wrapping.message(), "plain failure");
  ASSERT_NE(wrapping.cause(), nullptr);
  EXPECT_EQ(wrapping.cause()->message(), "lower");
  EXPECT_EQ(wrapping.cause(), wrapping.state().next_error.get());
}

TEST(ChainedError, HandsKindAndStateOver) {
  ToyError error(Quoted{"z"}, base::boxed(base::TextError("lower")));
  const base::ErrorObject* cause = error.cause();

  // Both calls work on the same error: once the state has been moved out, the kind must still be
  // whole.
  base::State state = std::move(error).take_state();
  Kind kind = std::move(error).take_kind();
  EXPECT_EQ(state.next_error.get(), cause);
  ASSERT_NE(kind.get<Quoted>(), nullptr);
  EXPECT_EQ(kind.get<Quoted>()->text, "z");
}

}  // namespace
