#pragma once
// Typed message sends: msg_send<R>(receiver, selector, args…) looks the method up
// from the receiver's class, checks that its type encoding is the one these
// argument and result types make, and calls it through that exact function type.
// A nil receiver answers zero (or a zeroed structure) without calling anything.
// Pass values of the method's own types: NSUInteger{11} or NSBezelStyleTexturedRounded,
// not 11; a mismatch stops the process naming the method and both encodings.

#include <cstddef>
#include <type_traits>

#include "objc/runtime.hpp"
#include "objc/type_encoding.hpp"

namespace harlune::objc {

namespace detail {

IMP resolve_method(id receiver, Class start, SEL sel, const std::string& signature);

template <class R, class... Args>
R call_method(id receiver, Class start, SEL sel, Args... args) {
  if (receiver == nil) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  using Function = R (*)(id, SEL, Args...);
  IMP imp = resolve_method(receiver, start, sel, method_signature<R, Args...>());
  return reinterpret_cast<Function>(imp)(receiver, sel, args...);
}

}  // namespace detail

template <class R, class... Args>
R msg_send(id receiver, SEL sel, Args... args) {
  return detail::call_method<R, message_argument_t<Args>...>(
      receiver, receiver == nil ? nullptr : receiver->isa, sel, args...);
}

// A send whose lookup starts at super.super_class (for a class method, pass the
// superclass's metaclass), as objc_msgSendSuper does.
template <class R, class... Args>
R msg_send_super(const objc_super& super, SEL sel, Args... args) {
  return detail::call_method<R, message_argument_t<Args>...>(super.receiver, super.super_class,
                                                             sel, args...);
}

template <class R, class... Args>
R msg_send_super(Class super_class, id receiver, SEL sel, Args... args) {
  return msg_send_super<R>(objc_super{receiver, super_class}, sel, args...);
}

// The structure-returning send (objc_msgSend_stret on Intel); here the same call.
template <class R, class... Args>
  requires std::is_class_v<R>
R msg_send_stret(id receiver, SEL sel, Args... args) {
  return msg_send<R>(receiver, sel, args...);
}

inline namespace literals {

// "NSView"_cls: the registered class of that name, or nil.
inline Class operator""_cls(const char* name, std::size_t) { return objc_getClass(name); }
// "addSubview:"_sel
inline SEL operator""_sel(const char* name, std::size_t) { return sel_registerName(name); }

}  // namespace literals

}  // namespace harlune::objc
