#pragma once

namespace kx {

// One visitor made of several lambdas, for std::visit: one lambda a kind, and no catch-all, so
// that a kind added to the variant without its lambda does not compile.
//
//   std::visit(Overloaded{[](const Paint& p) { ... }, [](const Label& l) { ... }}, element);
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14, which clang-tidy runs on).
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace kx
