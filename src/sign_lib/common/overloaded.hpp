#pragma once

namespace sign_lib {

// One visitor made of several lambdas, for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace sign_lib
