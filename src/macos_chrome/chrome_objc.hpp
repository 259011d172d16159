#pragma once
// The runtime vocabulary the chrome is written in: the names of objc/appkit.hpp,
// and "sel:"_sel / "NSView"_cls literals that look their name up once per process
// and keep the result, so a send after the first makes no lookup by name.

#include <algorithm>
#include <cstddef>

#include "objc/appkit.hpp"

namespace harlune::macos_chrome {

using objc::BOOL;
using objc::CGFloat;
using objc::Class;
using objc::id;
using objc::msg_send;
using objc::msg_send_stret;
using objc::msg_send_super;
using objc::nil;
using objc::NO;
using objc::NSInteger;
using objc::NSPoint;
using objc::NSRect;
using objc::NSSize;
using objc::NSUInteger;
using objc::objc_alloc;
using objc::objc_release;
using objc::objc_retainAutoreleasedReturnValue;
using objc::SEL;
using objc::StrongRef;
using objc::YES;

// A string literal as a template argument.
template <std::size_t N>
struct LiteralName {
  char text[N];
  constexpr LiteralName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <LiteralName Name>
SEL operator""_sel() {
  static const SEL sel = objc::sel_registerName(Name.text);
  return sel;
}

// Only for classes that exist from the start (AppKit's); the chrome's own classes
// come from their registration slots.
template <LiteralName Name>
Class operator""_cls() {
  static const Class cls = objc::objc_getClass(Name.text);
  return cls;
}

// Takes a reference of our own to an object a convenience constructor handed out.
inline StrongRef retained(id object) { return StrongRef::adopt(objc_retainAutoreleasedReturnValue(object)); }

}  // namespace harlune::macos_chrome
