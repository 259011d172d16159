#pragma once
// A small Objective-C runtime: classes made and registered at run time, selectors,
// method tables with type encodings, protocols and reference-counted objects.
// The functions carry the names of the real runtime and behave as it does for the
// uses of the title-bar chrome, so code written against them reads like AppKit code.
// Message sends live in message.hpp.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace harlune::objc {

struct objc_class;
struct objc_selector;
struct Protocol;

using Class = objc_class*;
using SEL = const objc_selector*;
// Methods are plain functions R(*)(id, SEL, Args…) stored under this erased type.
using IMP = void (*)();
using BOOL = bool;
using NSInteger = long;
using NSUInteger = unsigned long;

inline constexpr BOOL YES = true;
inline constexpr BOOL NO = false;

// Every object, class objects included. The count belongs to the runtime: use
// objc_retain / objc_release, never the field.
struct objc_object {
  Class isa = nullptr;
  std::atomic<long> retain_count{1};
  bool deallocating = false;
  objc_object() = default;
  objc_object(const objc_object&) = delete;
  objc_object& operator=(const objc_object&) = delete;
  virtual ~objc_object() = default;
};

using id = objc_object*;
inline constexpr std::nullptr_t nil = nullptr;

// A class object; its definition is private to the runtime.
struct objc_class : objc_object {
 protected:
  objc_class() = default;
};

// Receiver and the class where a super send starts its method lookup.
struct objc_super {
  id receiver;
  Class super_class;
};

// ---- Classes, selectors, protocols (the real runtime's entry points) ----

// The registered class of that name, or nil. Classes still being built are not found.
Class objc_getClass(const char* name);
Protocol* objc_getProtocol(const char* name);

// A new class pair (class and metaclass) under `superclass`, or nil when the name is
// taken (by a registered class or another pair being built) or the superclass is not a
// registered class. Only 0 extra bytes are supported; instance variables are not.
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes);
// Makes the pair visible to objc_getClass and able to make instances.
void objc_registerClassPair(Class cls);
// Frees a pair that was allocated and never registered, and frees its name.
void objc_disposeClassPair(Class cls);

// Adds a method to `cls` (pass object_getClass(cls) for a class method). NO when the
// class itself already has one under `name`, or an argument is missing.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
// Sets the method of `cls` itself under `name` (adding it when missing) and returns
// the implementation it replaced, or nullptr.
IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types);
// NO when the class already adopts the protocol, or an argument is missing.
BOOL class_addProtocol(Class cls, Protocol* protocol);

SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);
const char* protocol_getName(Protocol* protocol);

// ---- Introspection ----

Class object_getClass(id object);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
std::size_t class_getInstanceSize(Class cls);
// Whether instances of `cls` answer `sel`, through the whole superclass chain.
BOOL class_respondsToSelector(Class cls, SEL sel);
// Only the protocols `cls` itself adopts, as the real runtime looks.
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);

struct MethodDescription {
  SEL name;
  std::string types;
};
// The methods and protocols of the class itself, in the order they were added.
std::vector<MethodDescription> class_own_methods(Class cls);
std::vector<Protocol*> class_own_protocols(Class cls);

// ---- Objects and reference counts ----

// A new instance with one reference, owned by the caller; nil for a nil class.
id objc_alloc(Class cls);
// Retains and returns `object`; nil and class objects pass through unchanged.
id objc_retain(id object);
// Gives up one reference; at zero the object is sent `dealloc` (NSObject's frees it).
void objc_release(id object);
// Takes a reference to a result that the callee did not hand over (autoreleased or
// kept alive by its owner): a retain, paired with a later objc_release.
id objc_retainAutoreleasedReturnValue(id object);
// Hands the reference to the innermost autorelease pool of this thread.
id objc_autorelease(id object);

void* objc_autoreleasePoolPush();
void objc_autoreleasePoolPop(void* pool);

// Scope of an autorelease pool: releases what was autoreleased inside it.
class AutoreleasePool {
 public:
  AutoreleasePool() : token_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(token_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* token_;
};

// ---- Observation, for tests and the renderer ----

// The current count of `object` (0 for nil).
long retain_count(id object);
// Instances alive in the process, and those whose class is exactly `cls`.
long live_object_count();
long live_instance_count(Class cls);
// Called with every instance that objc_release is about to release (before the
// count drops); pass an empty function to stop. Lets a test see the order of releases.
void set_release_observer(std::function<void(id)> observer);

}  // namespace harlune::objc
