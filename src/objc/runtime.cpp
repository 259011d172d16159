/*
 * Keeps the process-wide registry of classes, selectors and protocols behind one shared_mutex:
 * lookups and method resolution take it shared, and anything that adds or changes takes it
 * exclusive. A class passes through two stages: objc_allocateClassPair files a new class and
 * metaclass under classes_being_built, and objc_registerClassPair moves the pair to classes, where
 * objc_getClass finds it and objc_alloc accepts it. objc_disposeClassPair frees only pairs still
 * being built. Lookups by name first load the built-in classes once. resolve_method walks the
 * superclass chain on each send and aborts on an unknown selector or a differing signature.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "objc/runtime_internal.hpp"

namespace harlune::objc {

// Selectors are compared by pointer; sel_registerName keeps one object per name for the life of
// the process.
struct objc_selector {
  std::string name;
};

struct Protocol {
  std::string name;
};

namespace detail {
namespace {

// Class objects, selectors and protocols live until the process ends, so the
// registry is never destroyed (objects may still send messages at exit).
struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, Class> classes;
  // Pairs allocated but not yet registered; their names count as taken, yet objc_getClass does not
  // find them.
  std::unordered_map<std::string, Class> classes_being_built;
  std::unordered_map<std::string, std::unique_ptr<objc_selector>> selectors;
  std::unordered_map<std::string, std::unique_ptr<Protocol>> protocols;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// The built-in classes are made with the public functions, which load them first.
thread_local bool loading_builtins = false;

// Gives "-[Name sel]" for an instance receiver and "+[Name sel]" for a class receiver, whose isa
// is a metaclass.
std::string describe_receiver(id receiver, SEL sel) {
  const ClassRecord* cls = record(receiver->isa);
  const bool is_class = cls->is_meta;
  return std::string(is_class ? "+[" : "-[") + cls->name + " " + sel_getName(sel) + "]";
}

}  // namespace

void report(const std::string& line) { std::fprintf(stderr, "harlune objc: %s\n", line.c_str()); }

// Flushes first so the message reaches stderr before abort, which need not flush stdio streams.
void fatal(const std::string& message) {
  report(message);
  std::fflush(stderr);
  std::abort();
}

// Drops every ASCII digit wherever it appears; for example, "B16@0:8" becomes "B@:".
std::string signature_of(std::string_view types) {
  std::string signature;
  for (char c : types) {
    if (c < '0' || c > '9') signature += c;
  }
  return signature;
}

// register_builtin_classes goes through the public functions, which call back in here. The
// thread-local flag makes those nested calls return at once instead of re-entering call_once on
// the same thread. Other threads wait in call_once until loading ends.
void load_builtin_classes() {
  static std::once_flag once;
  if (loading_builtins) return;
  std::call_once(once, [] {
    loading_builtins = true;
    register_builtin_classes();
    loading_builtins = false;
  });
}

// The same name always yields the same pointer; a new protocol is created only on first use.
Protocol* define_protocol(const char* name) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  auto& slot = r.protocols[name];
  if (!slot) slot = std::make_unique<Protocol>(Protocol{name});
  return slot.get();
}

// Each class from start upwards is searched, in the order its methods were added. The first entry
// with the selector decides: a differing signature there is fatal, even if a superclass holds a
// matching one.
IMP resolve_method(id receiver, Class start, SEL sel, const std::string& signature) {
  {
    std::shared_lock lock(registry().mutex);
    for (Class cls = start; cls != nullptr; cls = record(cls)->superclass) {
      for (const MethodEntry& method : record(cls)->methods) {
        if (method.name != sel) continue;
        if (method.signature != signature) {
          fatal(describe_receiver(receiver, sel) + ": the method's type encoding is \"" +
                method.signature + "\" but it was sent as \"" + signature + "\"");
        }
        return method.imp;
      }
    }
  }
  // Reached with the shared lock already released, so fatal's report is not made under it.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(receiver));
  fatal(describe_receiver(receiver, sel) + ": unrecognized selector sent to " +
        (record(receiver->isa)->is_meta ? "class " : "instance ") + address);
}

void class_set_factory(Class cls, ObjectFactory factory, std::size_t instance_size) {
  std::unique_lock lock(registry().mutex);
  record(cls)->factory = factory;
  record(cls)->instance_size = instance_size;
}

}  // namespace detail

using detail::ClassRecord;
using detail::record;
using detail::registry;

Class objc_getClass(const char* name) {
  if (name == nullptr) return nil;
  // Loading runs before the lock is taken, because the built-in classes are made through functions
  // that lock the registry themselves.
  detail::load_builtin_classes();
  std::shared_lock lock(registry().mutex);
  auto found = registry().classes.find(name);
  return found == registry().classes.end() ? nil : found->second;
}

Protocol* objc_getProtocol(const char* name) {
  if (name == nullptr) return nullptr;
  detail::load_builtin_classes();
  std::shared_lock lock(registry().mutex);
  auto found = registry().protocols.find(name);
  return found == registry().protocols.end() ? nullptr : found->second.get();
}

Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes) {
  if (name == nullptr) return nil;
  if (extra_bytes != 0) {
    detail::fatal(std::string("objc_allocateClassPair(\"") + name +
                  "\"): extra instance bytes are not supported; pass 0");
  }
  detail::load_builtin_classes();
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  // A name is refused while it is either registered or still being built, so two pairs cannot race
  // to the same name.
  if (r.classes.contains(name) || r.classes_being_built.contains(name)) return nil;
  // The superclass must be a registered class, not a metaclass and not a pair still being built.
  if (superclass != nil && (!record(superclass)->registered || record(superclass)->is_meta)) return nil;

  auto* cls = new ClassRecord;
  auto* meta = new ClassRecord;
  cls->name = meta->name = name;
  cls->superclass = superclass;
  cls->isa = meta;
  // Inherits the superclass's size, which class_set_factory may have raised, or the size of a bare
  // object for a root class.
  cls->instance_size = superclass != nil ? record(superclass)->instance_size : sizeof(objc_object);
  meta->is_meta = true;
  if (superclass != nil) {
    // Class objects answer their superclasses' class methods, and at the root,
    // the root class's instance methods.
    meta->superclass = superclass->isa;
    // For B under A under Root, B's metaclass gets A's metaclass as superclass, and the loop
    // follows isa up to Root's metaclass, the one whose isa is itself.
    Class root_meta = superclass->isa;
    while (root_meta->isa != root_meta) root_meta = root_meta->isa;
    meta->isa = root_meta;
  } else {
    // At a root, the metaclass's superclass is the class itself, so class lookups end in the
    // root's instance methods; the self-pointing isa is what ends the loop above.
    meta->superclass = cls;
    meta->isa = meta;
  }
  r.classes_being_built.emplace(name, cls);
  return cls;
}

void objc_registerClassPair(Class cls) {
  if (cls == nil) return;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  ClassRecord* rec = record(cls);
  auto pending = r.classes_being_built.find(rec->name);
  // The pointer must be the very one filed under that name, not merely a class with the same name.
  if (rec->is_meta || pending == r.classes_being_built.end() || pending->second != cls) {
    detail::report("objc_registerClassPair: class '" + rec->name + "' is not a class pair being built");
    return;
  }
  r.classes_being_built.erase(pending);
  rec->registered = true;
  // The metaclass is marked as well, so both halves of the pair agree.
  record(rec->isa)->registered = true;
  r.classes.emplace(rec->name, cls);
}

void objc_disposeClassPair(Class cls) {
  if (cls == nil) return;
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  ClassRecord* rec = record(cls);
  auto pending = r.classes_being_built.find(rec->name);
  if (rec->is_meta || pending == r.classes_being_built.end() || pending->second != cls) {
    detail::report("objc_disposeClassPair: class '" + rec->name +
                   "' was registered; only a class pair never registered can be disposed of");
    return;
  }
  r.classes_being_built.erase(pending);
  delete record(rec->isa);
  delete rec;
}

// Only the class's own table is checked, so a method overriding a superclass's method is accepted;
// the signature is computed once here, not on each send.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types) {
  if (cls == nil || name == nullptr || imp == nullptr || types == nullptr) return NO;
  std::unique_lock lock(registry().mutex);
  auto& methods = record(cls)->methods;
  for (const auto& method : methods) {
    if (method.name == name) return NO;
  }
  methods.push_back(detail::MethodEntry{name, imp, types, detail::signature_of(types)});
  return YES;
}

IMP class_replaceMethod(Class cls, SEL name, IMP imp, const char* types) {
  if (cls == nil || name == nullptr || imp == nullptr || types == nullptr) return nullptr;
  std::unique_lock lock(registry().mutex);
  for (auto& method : record(cls)->methods) {
    if (method.name != name) continue;
    // The existing encoding stays, as in the real runtime.
    return std::exchange(method.imp, imp);
  }
  record(cls)->methods.push_back(detail::MethodEntry{name, imp, types, detail::signature_of(types)});
  return nullptr;
}

BOOL class_addProtocol(Class cls, Protocol* protocol) {
  if (cls == nil || protocol == nullptr) return NO;
  std::unique_lock lock(registry().mutex);
  auto& protocols = record(cls)->protocols;
  for (Protocol* adopted : protocols) {
    if (adopted == protocol) return NO;
  }
  protocols.push_back(protocol);
  return YES;
}

// A hit is answered under the shared lock. On a miss the exclusive lock is taken and the slot
// checked again, since another thread may have inserted the name between the two locks.
SEL sel_registerName(const char* name) {
  if (name == nullptr) return nullptr;
  auto& r = registry();
  {
    std::shared_lock lock(r.mutex);
    auto found = r.selectors.find(name);
    if (found != r.selectors.end()) return found->second.get();
  }
  std::unique_lock lock(r.mutex);
  auto& slot = r.selectors[name];
  if (!slot) slot = std::make_unique<objc_selector>(objc_selector{name});
  return slot.get();
}

const char* sel_getName(SEL sel) { return sel == nullptr ? "<null selector>" : sel->name.c_str(); }

const char* protocol_getName(Protocol* protocol) {
  return protocol == nullptr ? nullptr : protocol->name.c_str();
}

Class object_getClass(id object) { return object == nil ? nil : object->isa; }

const char* class_getName(Class cls) { return cls == nil ? "nil" : record(cls)->name.c_str(); }

Class class_getSuperclass(Class cls) { return cls == nil ? nil : record(cls)->superclass; }

BOOL class_isMetaClass(Class cls) { return cls != nil && record(cls)->is_meta; }

std::size_t class_getInstanceSize(Class cls) { return cls == nil ? 0 : record(cls)->instance_size; }

// Matches by selector only, ignoring type encodings; a nil class gives NO.
BOOL class_respondsToSelector(Class cls, SEL sel) {
  std::shared_lock lock(registry().mutex);
  for (; cls != nil; cls = record(cls)->superclass) {
    for (const auto& method : record(cls)->methods) {
      if (method.name == sel) return YES;
    }
  }
  return NO;
}

BOOL class_conformsToProtocol(Class cls, Protocol* protocol) {
  if (cls == nil || protocol == nullptr) return NO;
  std::shared_lock lock(registry().mutex);
  for (Protocol* adopted : record(cls)->protocols) {
    if (adopted == protocol) return YES;
  }
  return NO;
}

std::vector<MethodDescription> class_own_methods(Class cls) {
  std::vector<MethodDescription> methods;
  if (cls == nil) return methods;
  std::shared_lock lock(registry().mutex);
  // Copies the entries while locked, so the caller iterates without holding the registry.
  for (const auto& method : record(cls)->methods) methods.push_back({method.name, method.types});
  return methods;
}

std::vector<Protocol*> class_own_protocols(Class cls) {
  if (cls == nil) return {};
  std::shared_lock lock(registry().mutex);
  return record(cls)->protocols;
}

}  // namespace harlune::objc
