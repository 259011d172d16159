#pragma once
// The C++ storage behind instances of the built-in classes. Subclasses made at
// run time share their built-in ancestor's storage. The renderer and tests read
// it through the read-only accessors of each class's header.

#include "objc/runtime.hpp"

namespace harlune::objc {

struct NativeObject : objc_object {
  // Called after a setter changed something a window shows.
  virtual void changed() {}
};

namespace detail {
[[noreturn]] void fatal_missing_storage(id object, const char* kind);
}  // namespace detail

// The storage of `object` as `State` (e.g. NSView's); fatal when it has none.
template <class State>
State& state_of(id object) {
  auto* state = dynamic_cast<State*>(object);
  if (state == nullptr) detail::fatal_missing_storage(object, State::kind);
  return *state;
}

}  // namespace harlune::objc
