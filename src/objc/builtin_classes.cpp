// The built-in classes, registered once, superclasses first.

#include "objc/runtime_internal.hpp"

namespace harlune::objc::detail {

void register_nsobject();
void register_nsstring();
void register_nsarray();
void register_nscolor();
void register_nsimage();
void register_nscursor();
void register_nsview();
void register_nsbutton();
void register_nswindow();

// Moving a call above its superclass's call, register_nsbutton above register_nsview for instance,
// would break the superclasses-first order; a new class goes after its superclass's call.
void register_builtin_classes() {
  register_nsobject();
  register_nsstring();
  register_nsarray();
  register_nscolor();
  register_nsimage();
  register_nscursor();
  register_nsview();
  register_nsbutton();
  register_nswindow();
}

}  // namespace harlune::objc::detail
