#pragma once
// Test classes made with the runtime itself: one that records its deallocations.

#include <vector>

#include "objc/appkit.hpp"

namespace harlune::objc::testing {

// Objects whose dealloc ran, in order.
inline std::vector<id>& deallocated() {
  static std::vector<id> objects;
  return objects;
}

// Super's dealloc must come last: it frees the object.
template <const char* SuperclassName>
void recording_dealloc(id self, SEL sel) {
  deallocated().push_back(self);
  msg_send_super<void>(objc_getClass(SuperclassName), self, sel);
}

inline constexpr char NSObjectName[] = "NSObject";
inline constexpr char NSViewName[] = "NSView";

// A registered subclass of `Superclass` named `name` whose dealloc is recorded.
template <const char* SuperclassName>
Class recording_class(const char* name) {
  if (Class existing = objc_getClass(name)) return existing;
  Class cls = objc_allocateClassPair(objc_getClass(SuperclassName), name, 0);
  class_addMethod(cls, sel_registerName("dealloc"), reinterpret_cast<IMP>(&recording_dealloc<SuperclassName>), "v@:");
  objc_registerClassPair(cls);
  return cls;
}

inline id make(Class cls) { return msg_send<id>(objc_alloc(cls), "init"_sel); }

inline bool was_deallocated(id object) {
  for (id gone : deallocated()) {
    if (gone == object) return true;
  }
  return false;
}

}  // namespace harlune::objc::testing
