#pragma once
// Classes the chrome registers with the Objective-C runtime while it runs: the
// registration steps, and the once-only slot each class lives in.

#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "objc/runtime.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::macos_chrome {

struct MethodDefinition {
  const char* selector;
  objc::IMP implementation;
  const char* types;
};

struct ClassDefinition {
  const char* name;
  const char* superclass;
  const char* protocol;  // adopted when the runtime knows it; nullptr for none
  std::vector<MethodDefinition> instance_methods;
};

using AddMethod = objc::BOOL (*)(objc::Class, objc::SEL, objc::IMP, const char*);

// Allocates the class pair, adds the protocol and the methods, and registers it.
// A step that fails after the allocation disposes of the pair first, so the
// runtime is never left with a half-built class. `add_method` is the runtime's
// class_addMethod; tests pass one that refuses.
Result<objc::Class> register_runtime_class(const ClassDefinition& definition, AddMethod add_method = &objc::class_addMethod);

// A class registered at most once per process, by the first request; later
// requests get that class, or the first request's failure, without a new attempt.
// A request made while another thread registers waits for it.
class RuntimeClassSlot {
 public:
  using Registration = Result<objc::Class> (*)();
  explicit RuntimeClassSlot(Registration registration) : registration_(registration) {}

  Result<objc::Class> get();

 private:
  Registration registration_;
  std::once_flag once_;
  std::optional<Result<objc::Class>> outcome_;  // written inside the guard, read after it
};

// A new instance of `cls` initialised by the `init` of `superclass` (a super send,
// as a class that defines no initialiser of its own gets); the caller owns it.
Result<objc::StrongRef> make_instance(objc::Class cls, objc::Class superclass);

}  // namespace harlune::macos_chrome
