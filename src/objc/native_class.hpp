#pragma once
// How the built-in classes are defined: with the runtime's own functions, their
// methods' type encodings taken from the C++ function types.

#include <type_traits>

#include "objc/message.hpp"
#include "objc/native_object.hpp"
#include "objc/runtime_internal.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::objc::detail {

template <class State>
objc_object* make_storage() {
  return new State;
}

class NativeClassBuilder {
 public:
  NativeClassBuilder(const char* name, const char* superclass_name)
      : cls_(objc_allocateClassPair(superclass_name ? objc_getClass(superclass_name) : nil, name, 0)) {
    if (cls_ == nil) fatal(std::string("cannot define the built-in class ") + name);
  }

  template <class State>
  NativeClassBuilder& storage() {
    class_set_factory(cls_, &make_storage<State>, sizeof(State));
    return *this;
  }

  template <class R, class... Args>
  NativeClassBuilder& method(const char* selector, R (*function)(id, SEL, Args...)) {
    add(cls_, selector, reinterpret_cast<IMP>(function), method_signature<R, Args...>());
    return *this;
  }

  template <class R, class... Args>
  NativeClassBuilder& class_method(const char* selector, R (*function)(id, SEL, Args...)) {
    add(object_getClass(cls_), selector, reinterpret_cast<IMP>(function), method_signature<R, Args...>());
    return *this;
  }

  NativeClassBuilder& adopt(Protocol* protocol) {
    class_addProtocol(cls_, protocol);
    return *this;
  }

  Class register_class() {
    objc_registerClassPair(cls_);
    return cls_;
  }

 private:
  static void add(Class cls, const char* selector, IMP imp, const std::string& types) {
    if (!class_addMethod(cls, sel_registerName(selector), imp, types.c_str())) {
      fatal(std::string("cannot add ") + selector + " to the built-in class " + class_getName(cls));
    }
  }

  Class cls_;
};

// Getters and setters made from a member of a class's storage. Object members
// are StrongRefs (the setter retains, as AppKit's retained properties do); a
// plain id member is held unretained.
template <class Member>
struct MemberTraits;
template <class State, class Value>
struct MemberTraits<Value State::*> {
  using state = State;
  using stored = Value;
  using value = std::conditional_t<std::is_same_v<Value, StrongRef>, id, Value>;
};

template <auto Member>
typename MemberTraits<decltype(Member)>::value get_property(id self, SEL) {
  using Traits = MemberTraits<decltype(Member)>;
  const auto& stored = state_of<typename Traits::state>(self).*Member;
  if constexpr (std::is_same_v<typename Traits::stored, StrongRef>) {
    return stored.get();
  } else {
    return stored;
  }
}

template <auto Member>
void set_property(id self, SEL, typename MemberTraits<decltype(Member)>::value value) {
  using Traits = MemberTraits<decltype(Member)>;
  auto& state = state_of<typename Traits::state>(self);
  state.*Member = typename Traits::stored(value);
  state.changed();
}

// An autoreleased value, as AppKit's convenience constructors hand them out.
inline id autoreleased(id object) { return objc_autorelease(object); }

}  // namespace harlune::objc::detail
