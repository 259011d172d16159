// NSString: immutable UTF-8 text.

#include <cstring>

#include "base/json.hpp"
#include "objc/foundation.hpp"
#include "objc/native_class.hpp"

namespace harlune::objc {
namespace {

// Bytes count as UTF-8 when lossy_utf8 hands them back unchanged.
bool is_utf8(std::string_view bytes) { return lossy_utf8(bytes) == bytes; }

id string_with_utf8(id self, SEL, const char* text) {
  // A null pointer or invalid bytes give nil before anything is allocated. The text is read up to
  // its terminating NUL.
  if (text == nullptr || !is_utf8(text)) return nil;
  id string = objc_alloc(static_cast<Class>(self));
  state_of<StringObject>(string).text = text;
  return detail::autoreleased(string);
}

// As in Foundation, bytes that are not valid in the encoding give nil, and the
// receiver is released.
id init_with_bytes(id self, SEL, const void* bytes, NSUInteger length, NSUInteger encoding) {
  // A null pointer is read as zero bytes whatever `length` says, so (nullptr, 5) gives an empty
  // string.
  std::string_view text(static_cast<const char*>(bytes), bytes == nullptr ? 0 : length);
  // Only the UTF-8 encoding is accepted; any other encoding gives nil, even for plain ASCII bytes.
  if (encoding != NSUTF8StringEncoding || !is_utf8(text)) {
    objc_release(self);
    return nil;
  }
  // The string_view carries its length, so embedded NUL bytes are kept, although UTF8String will
  // stop at the first one.
  state_of<StringObject>(self).text = text;
  return self;
}

// The pointer stays valid while the string's storage lives, since the text never changes after
// init.
const char* utf8_string(id self, SEL) { return state_of<StringObject>(self).text.c_str(); }

}  // namespace

// nil gives an empty string instead of a fatal error.
std::string string_text(id string) { return string == nil ? std::string() : state_of<StringObject>(string).text; }

namespace detail {

void register_nsstring() {
  NativeClassBuilder("NSString", "NSObject")
      .storage<StringObject>()
      .class_method("stringWithUTF8String:", &string_with_utf8)
      .method("initWithBytes:length:encoding:", &init_with_bytes)
      .method("UTF8String", &utf8_string)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
