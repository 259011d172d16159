#pragma once
// NSObject, NSString and NSArray. Their messages are the runtime's; these are the
// C++ readers for the renderer and tests, plus the encoding constant.

#include <string>
#include <vector>

#include "objc/native_object.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::objc {

inline constexpr NSUInteger NSUTF8StringEncoding = 4;

struct StringObject : NativeObject {
  static constexpr const char* kind = "NSString";
  std::string text;  // valid UTF-8
};

struct ArrayObject : NativeObject {
  static constexpr const char* kind = "NSArray";
  std::vector<StrongRef> items;
};

// The text of an NSString ("" for nil).
std::string string_text(id string);
// The elements of an NSArray, unretained (none for nil).
std::vector<id> array_items(id array);

namespace detail {
// A new autoreleased NSArray holding `items`.
id make_array(const std::vector<id>& items);
}  // namespace detail

}  // namespace harlune::objc
