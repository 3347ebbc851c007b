#pragma once

namespace galvon {

// One visitor made of several lambdas, for std::visit over the tree's and the events' variants.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace galvon
