#pragma once

namespace base {

// Builds one visitor for std::visit out of several lambdas.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};

}  // namespace base
