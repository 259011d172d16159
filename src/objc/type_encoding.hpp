#pragma once
// Type encodings of the C++ types that travel through message sends. Each code
// stands for exactly one C++ type, so a method whose registered encoding matches
// the sender's is called through its own function type.

#include <cstddef>
#include <string>
#include <type_traits>

#include "objc/geometry.hpp"
#include "objc/runtime.hpp"

namespace harlune::objc {

template <class T>
struct TypeCode {
  static_assert(sizeof(T) == 0, "this type cannot travel through an Objective-C message send");
};

#define HARLUNE_OBJC_TYPE_CODE(type, code) \
  template <>                              \
  struct TypeCode<type> {                  \
    static constexpr const char* text = code; \
  }

HARLUNE_OBJC_TYPE_CODE(void, "v");
HARLUNE_OBJC_TYPE_CODE(id, "@");
HARLUNE_OBJC_TYPE_CODE(Class, "#");
HARLUNE_OBJC_TYPE_CODE(SEL, ":");
HARLUNE_OBJC_TYPE_CODE(bool, "B");
HARLUNE_OBJC_TYPE_CODE(int, "i");
HARLUNE_OBJC_TYPE_CODE(unsigned int, "I");
HARLUNE_OBJC_TYPE_CODE(long, "q");
HARLUNE_OBJC_TYPE_CODE(unsigned long, "Q");
HARLUNE_OBJC_TYPE_CODE(float, "f");
HARLUNE_OBJC_TYPE_CODE(double, "d");
HARLUNE_OBJC_TYPE_CODE(char*, "*");
HARLUNE_OBJC_TYPE_CODE(const char*, "r*");
HARLUNE_OBJC_TYPE_CODE(void*, "^v");
HARLUNE_OBJC_TYPE_CODE(const void*, "r^v");
HARLUNE_OBJC_TYPE_CODE(const id*, "r^@");
HARLUNE_OBJC_TYPE_CODE(CGPoint, "{CGPoint=dd}");
HARLUNE_OBJC_TYPE_CODE(CGSize, "{CGSize=dd}");
HARLUNE_OBJC_TYPE_CODE(CGRect, "{CGRect={CGPoint=dd}{CGSize=dd}}");

#undef HARLUNE_OBJC_TYPE_CODE

namespace detail {

template <class T>
struct MessageArgument {
  using type = T;
};
// Any object pointer travels as id, as in Objective-C; class objects stay Class.
template <class T>
  requires(std::is_base_of_v<objc_object, T> && !std::is_base_of_v<objc_class, T>)
struct MessageArgument<T*> {
  using type = id;
};
// Selectors are opaque: keep them out of the object-pointer test below.
template <>
struct MessageArgument<SEL> {
  using type = SEL;
};
template <>
struct MessageArgument<std::nullptr_t> {
  using type = id;
};
// A C array of objects (initWithObjects:count:) is read, never written.
template <class T>
  requires std::is_base_of_v<objc_object, T>
struct MessageArgument<T**> {
  using type = const id*;
};
template <class T>
  requires std::is_base_of_v<objc_object, T>
struct MessageArgument<T* const*> {
  using type = const id*;
};

}  // namespace detail

// The type a value of type T is sent as.
template <class T>
using message_argument_t = typename detail::MessageArgument<std::decay_t<T>>::type;

// "R@:A…": the signature of a method with that result and those arguments.
template <class R, class... Args>
const std::string& method_signature() {
  static const std::string signature = [] {
    std::string text = TypeCode<R>::text;
    text += "@:";
    ((text += TypeCode<Args>::text), ...);
    return text;
  }();
  return signature;
}

}  // namespace harlune::objc
