// NSObject: the root class and the protocol of the same name.

#include "objc/native_class.hpp"

namespace harlune::objc {
namespace {

// self is the receiving class, so +alloc on a subclass makes an instance of that subclass.
id alloc(id self, SEL) { return objc_alloc(static_cast<Class>(self)); }
// The receiver is returned unchanged.
id init(id self, SEL) { return self; }
id retain(id self, SEL) { return objc_retain(self); }
void release(id self, SEL) { objc_release(self); }
id autorelease(id self, SEL) { return objc_autorelease(self); }
NSUInteger retain_count_of(id self, SEL) { return static_cast<NSUInteger>(retain_count(self)); }
// Frees the object's storage; the receiver must not be used after this.
void dealloc(id self, SEL) { detail::object_dispose(self); }

}  // namespace

namespace detail {

// The class named in the message is the object's own class, and `kind` is the storage type that
// was expected.
void fatal_missing_storage(id object, const char* kind) {
  fatal(std::string(class_getName(object_getClass(object))) + " instance is not an " + kind +
        " (a super send started at an unrelated class?)");
}

// NSObject is the root class, so it has no superclass name. It must be registered before every
// class that names "NSObject" as its superclass. The protocol is defined first so the class can
// adopt it.
void register_nsobject() {
  Protocol* protocol = define_protocol("NSObject");
  NativeClassBuilder("NSObject", nullptr)
      .adopt(protocol)
      .class_method("alloc", &alloc)
      .method("init", &init)
      .method("retain", &retain)
      .method("release", &release)
      .method("autorelease", &autorelease)
      .method("retainCount", &retain_count_of)
      .method("dealloc", &dealloc)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
