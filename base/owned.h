#pragma once
// The moved-from idiom of the owners of resources (files, locks, temporary
// items, transactions, child processes), so that their moves need not be
// written field by field: an `Owned` member goes with a move and leaves its
// empty value behind, by which the moved-from owner knows that it has
// nothing to release. Such an owner's move constructor is `= default`; its
// move assignment is `move_assign`, which releases first.
#include <memory>
#include <type_traits>
#include <utility>

namespace base {

// A value whose empty one is `T{EMPTY...}` (T{} when none is given).
template <class T, auto... EMPTY>
class Owned {
 public:
  Owned() = default;
  Owned(T value) : value_(std::move(value)) {}
  Owned(Owned&& other) noexcept : value_(other.take()) {}
  // Never assigned member by member: that would drop the owner's old value
  // unreleased.
  Owned& operator=(Owned&&) = delete;

  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  // The value, leaving the empty one.
  T take() { return std::exchange(value_, T{EMPTY...}); }

 private:
  T value_{EMPTY...};
};

// The move assignment of an owner: what `self` holds is released as its
// destructor does, then `other`'s is taken by its move constructor. For an
// owner that is a whole object or a plain member, never a base class.
template <class T>
T& move_assign(T& self, T&& other) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  if (&self != &other) {
    std::destroy_at(&self);
    std::construct_at(&self, std::move(other));
  }
  return self;
}

}  // namespace base
