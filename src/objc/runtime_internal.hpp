#pragma once
// What the runtime keeps about classes, and the hooks that the built-in classes
// use to give their instances C++ storage.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "objc/runtime.hpp"

namespace harlune::objc {

// Makes the C++ object behind a new instance; inherited by subclasses.
using ObjectFactory = objc_object* (*)();

namespace detail {

struct MethodEntry {
  SEL name;
  IMP imp;
  std::string types;       // as registered
  std::string signature;   // the types without offsets, compared on every send
};

struct ClassRecord final : objc_class {
  std::string name;
  Class superclass = nullptr;
  bool is_meta = false;
  bool registered = false;
  std::vector<MethodEntry> methods;
  std::vector<Protocol*> protocols;
  ObjectFactory factory = nullptr;
  std::size_t instance_size = 0;
  std::atomic<long> live_instances{0};
};

inline ClassRecord* record(Class cls) { return static_cast<ClassRecord*>(cls); }

// Writes "harlune objc: <line>" to standard error.
void report(const std::string& line);

// Writes "harlune objc: <message>" to standard error and aborts: the caller broke a
// rule that the real runtime answers with an exception or a crash.
[[noreturn]] void fatal(const std::string& message);

// A type encoding without its frame offsets: "v24@0:8@16" → "v@:@".
std::string signature_of(std::string_view types);

// The method that answers `sel` from class `start` upwards, checked against the
// signature the caller sends; fatal when none answers or the signature differs.
IMP resolve_method(id receiver, Class start, SEL sel, const std::string& signature);

// Gives a class (not yet registered) the C++ storage of its instances.
void class_set_factory(Class cls, ObjectFactory factory, std::size_t instance_size);

// Frees an instance whose count has reached zero; NSObject's dealloc calls it.
void object_dispose(id object);

Protocol* define_protocol(const char* name);

// Registers the built-in classes, once per process; the lookups by name call it.
void load_builtin_classes();
void register_builtin_classes();

}  // namespace detail
}  // namespace harlune::objc
