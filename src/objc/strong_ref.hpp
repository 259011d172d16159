#pragma once
// One owned reference to an object: retained when taken, released when dropped.

#include <utility>

#include "objc/runtime.hpp"

namespace harlune::objc {

class StrongRef {
 public:
  StrongRef() = default;
  // Retains `object`.
  explicit StrongRef(id object) : object_(objc_retain(object)) {}
  // Takes over a reference the caller already owns (from alloc/init).
  static StrongRef adopt(id object) {
    StrongRef ref;
    ref.object_ = object;
    return ref;
  }

  StrongRef(const StrongRef& other) : object_(objc_retain(other.object_)) {}
  StrongRef(StrongRef&& other) noexcept : object_(std::exchange(other.object_, nil)) {}
  StrongRef& operator=(StrongRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~StrongRef() { objc_release(object_); }

  id get() const { return object_; }
  explicit operator bool() const { return object_ != nil; }
  // Hands the reference to the caller.
  id release_ownership() { return std::exchange(object_, nil); }

 private:
  id object_ = nil;
};

}  // namespace harlune::objc
