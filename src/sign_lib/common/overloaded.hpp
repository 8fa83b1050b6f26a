#pragma once

namespace sign_lib {

// One visitor made of several lambdas, for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Compilers without aggregate deduction (clang before 17) need the guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace sign_lib
