// A byte vector whose new bytes are left as they come instead of cleared.
//
// For buffers that are written before they are read, such as the output of
// the encoder, which is sized for the longest stream an input could give but
// seldom fills more than half of it: clearing it would touch every page of
// it, and each page the system hands out costs about as much as the writing.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quorvel {

template <typename T>
struct UnclearedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <typename U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  // Made without a value: left as the memory has it.
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using ByteBuffer = std::vector<uint8_t, UnclearedAllocator<uint8_t>>;

}  // namespace quorvel
