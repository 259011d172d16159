#include "macos_chrome/runtime_class.hpp"

#include <string>

#include "base/exception_text.hpp"
#include "macos_chrome/chrome_objc.hpp"

namespace harlune::macos_chrome {

Result<objc::Class> register_runtime_class(const ClassDefinition& definition, AddMethod add_method) {
  const std::string refused = std::string("cannot register the class ") + definition.name + ": ";
  objc::Class superclass = objc::objc_getClass(definition.superclass);
  if (superclass == nullptr) return fail(refused + "the runtime does not know its superclass " + definition.superclass);
  objc::Class cls = objc::objc_allocateClassPair(superclass, definition.name, 0);
  if (cls == nullptr) return fail(refused + "a class of that name may already exist in this process");

  if (definition.protocol != nullptr) {
    if (objc::Protocol* protocol = objc::objc_getProtocol(definition.protocol)) objc::class_addProtocol(cls, protocol);
  }
  for (const MethodDefinition& method : definition.instance_methods) {
    objc::SEL sel = objc::sel_registerName(method.selector);
    if (sel == nullptr || !add_method(cls, sel, method.implementation, method.types)) {
      objc::objc_disposeClassPair(cls);
      return fail(refused + "cannot add its method " + method.selector);
    }
  }
  objc::objc_registerClassPair(cls);
  return cls;
}

Result<objc::Class> RuntimeClassSlot::get() {
  // call_once would run a registration that throws again at the next request; a
  // throw is kept as the failure instead, so the registration never runs twice.
  std::call_once(once_, [this] {
    try {
      outcome_.emplace(registration_());
    } catch (...) {
      outcome_.emplace(fail("class registration failed: " + exception_text(std::current_exception())));
    }
  });
  return *outcome_;
}

Result<StrongRef> make_instance(Class cls, Class superclass) {
  id allocated = objc_alloc(cls);
  // A failing init releases what it was sent, as Objective-C initialisers do.
  id object = allocated == nil ? nil : msg_send_super<id>(superclass, allocated, "init"_sel);
  if (object == nil) return fail(std::string("could not make an instance of ") + objc::class_getName(cls));
  return StrongRef::adopt(object);
}

}  // namespace harlune::macos_chrome
