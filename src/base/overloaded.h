#pragma once
// The visitor of one lambda per alternative, for std::visit over a variant.

namespace forgeloom {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace forgeloom
