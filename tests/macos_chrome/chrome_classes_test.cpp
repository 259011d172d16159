/*
 * Checks how the three chrome classes are registered with the Objective-C runtime and what they
 * contain. Each request function registers its class on first use and returns the same cached
 * outcome afterwards, including a failure. register_runtime_class undoes a half-built class pair
 * when a step fails, and RuntimeClassSlot turns a thrown exception into a lasting error. The tests
 * that squat a class name run in a fresh process through expect_in_fresh_process, because a cached
 * failure lasts as long as the process.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "chrome_test_support.hpp"
#include "macos_chrome/chrome_classes.hpp"
#include "macos_chrome/chrome_target.hpp"
#include "macos_chrome/runtime_class.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::expect_in_fresh_process;
using testing::FakeApp;
using testing::StderrCapture;

// A selector name with its type encoding, the pair the tests compare for each method a class adds.
struct OwnMethod {
  std::string selector;
  std::string types;
  friend bool operator==(const OwnMethod&, const OwnMethod&) = default;
};

std::vector<OwnMethod> own_methods(Class cls) {
  std::vector<OwnMethod> methods;
  for (const MethodDescription& m : class_own_methods(cls)) methods.push_back({sel_getName(m.name), m.types});
  return methods;
}

// "v@:" is a void method taking only self and _cmd, and "v@:@" adds one object argument, the
// sender. An instance size equal to the superclass's means the class adds no instance variables.
TEST(ChromeClassesTest, EachClassIsRegisteredOnceWithItsOneOverrideOrItsActions) {
  struct Case {
    const char* name;
    Result<Class> (*request)();
    const char* superclass;
    std::vector<Protocol*> protocols;
    std::vector<OwnMethod> methods;
  } cases[] = {
      {"HarluneChromeAccessoryView", &chrome_accessory_view_class, "NSView", {}, {{"layout", "v@:"}}},
      {"HarluneChromeButton", &chrome_button_class, "NSButton", {}, {{"resetCursorRects", "v@:"}}},
      {"HarluneNativeChromeTarget",
       &chrome_target_class,
       "NSObject",
       {objc_getProtocol("NSObject")},
       {{"toggleSidebar:", "v@:@"}, {"openSearch:", "v@:@"}, {"newChat:", "v@:@"}}},
  };
  for (const Case& c : cases) {
    auto first = c.request();
    ASSERT_TRUE(first.ok()) << c.name << ": " << first.error();
    Class cls = *first;
    auto again = c.request();
    ASSERT_TRUE(again.ok()) << c.name;
    EXPECT_EQ(*again, cls) << c.name << ": a later request gets the very same class";
    EXPECT_EQ(objc_getClass(c.name), cls) << c.name;
    EXPECT_EQ(class_getSuperclass(cls), objc_getClass(c.superclass)) << c.name;
    EXPECT_EQ(class_getInstanceSize(cls), class_getInstanceSize(objc_getClass(c.superclass))) << c.name;
    EXPECT_EQ(class_own_protocols(cls), c.protocols) << c.name;
    EXPECT_EQ(own_methods(cls), c.methods) << c.name;
    // object_getClass on a class gives its metaclass, and an empty method list there means no
    // class methods were added.
    EXPECT_TRUE(class_own_methods(object_getClass(cls)).empty()) << c.name << " adds no class method";
  }
}

// Has class_addMethod's signature but always refuses, so registration fails at its first method.
BOOL refuse_method(Class, SEL, IMP, const char*) { return NO; }

// The body installed as `layout` in the registrations meant to fail.
void does_nothing(id, SEL) {}

TEST(RuntimeClassTest, AFailedRegistrationLeavesNoClassAndNoHalfBuiltPair) {
  struct Case {
    const char* name;
    const char* superclass;
    AddMethod add_method;
    const char* error;
  } cases[] = {
      {"ChromeTestRefusedMethod", "NSView", &refuse_method,
       "cannot register the class ChromeTestRefusedMethod: cannot add its method layout"},
      {"ChromeTestUnknownSuper", "NoSuchView", &class_addMethod,
       "cannot register the class ChromeTestUnknownSuper: the runtime does not know its superclass NoSuchView"},
      {"NSButton", "NSView", &class_addMethod,
       "cannot register the class NSButton: a class of that name may already exist in this process"},
  };
  for (const Case& c : cases) {
    // For "NSButton" this is the system class, which must be the one still found afterwards; for
    // the other names it is nil.
    Class before = objc_getClass(c.name);
    auto result = register_runtime_class(
        {c.name, c.superclass, nullptr, {{"layout", reinterpret_cast<IMP>(&does_nothing), "v@:"}}}, c.add_method);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(objc_getClass(c.name), before) << c.name;
  }
  // The pair of the refused method was disposed of: its name is free again.
  Class reused = objc_allocateClassPair("NSView"_cls, "ChromeTestRefusedMethod", 0);
  EXPECT_NE(reused, nil);
  objc_disposeClassPair(reused);
}

// Counts calls, showing that the slot runs the registration only once.
int throwing_registrations = 0;
Result<Class> throwing_registration() {
  ++throwing_registrations;
  throw std::runtime_error("out of memory");
}

TEST(RuntimeClassTest, ARegistrationThatThrowsFailsForGood) {
  // The slot catches the exception and turns it into an error with the prefix "class registration
  // failed: ". The same error comes back on the second get.
  RuntimeClassSlot slot(&throwing_registration);
  for (int request = 0; request < 2; ++request) {
    auto result = slot.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "class registration failed: out of memory");
  }
  EXPECT_EQ(throwing_registrations, 1) << "a failed registration is not tried again";
}

TEST(ChromeClassesTest, ATakenNameFailsForGoodAndTheInstallationStopsWithItsReason) {
  struct Case {
    const char* taken;
    Result<Class> (*request)();
  } cases[] = {
      {"HarluneNativeChromeTarget", &chrome_target_class},
      {"HarluneChromeButton", &chrome_button_class},
      {"HarluneChromeAccessoryView", &chrome_accessory_view_class},
  };
  for (const Case& c : cases) {
    // A fresh process, so the failure this case caches cannot reach other tests or other cases.
    expect_in_fresh_process([&c] {
      const std::string reason =
          std::string("cannot register the class ") + c.taken + ": a class of that name may already exist in this process";
      // Another component holds the name while the first request comes.
      Class squatter = objc_allocateClassPair("NSObject"_cls, c.taken, 0);
      ASSERT_NE(squatter, nil);
      auto refused = c.request();
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), reason);
      objc_disposeClassPair(squatter);

      // The name is free now, but the cached failure is returned and no registration is tried.
      auto later = c.request();
      EXPECT_FALSE(later.ok()) << c.taken << ": no second attempt, although the name is free now";
      EXPECT_EQ(objc_getClass(c.taken), nil);

      auto app = std::make_shared<FakeApp>();
      StderrCapture err;
      // The installation stops with one log line: no accessory on the window, no ready event and
      // no recorded views.
      testing::install(app);
      EXPECT_EQ(err.take(), "harlune-desktop native chrome: " + reason + "\n");
      EXPECT_TRUE(window_state(app->main->ns_window.get()).accessory_controllers.empty());
      EXPECT_TRUE(app->main->scripts.empty()) << "no ready event";
      EXPECT_FALSE(lock_chrome_views().guard->has_value());
      // Skipped when the button class itself is the one that failed; otherwise no button made
      // before the failure may still be alive.
      if (auto buttons = chrome_button_class()) {
        EXPECT_EQ(live_instance_count(*buttons), 0) << "buttons made before the failure are released";
      }
    });
  }
}

TEST(ChromeClassesTest, ButtonCursorRectangleIsItsWholeBoundsWithThePointingHand) {
  AutoreleasePool pool;
  auto cls = chrome_button_class();
  ASSERT_TRUE(cls.ok());
  StrongRef button = StrongRef::adopt(msg_send<id>(objc_alloc(*cls), "init"_sel));
  id cursor = msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel);
  const long cursor_count = retain_count(cursor);
  for (NSSize size : {NSSize{28, 28}, NSSize{40, 30}}) {
    msg_send<void>(button.get(), "setFrameSize:"_sel, size);
    // Discarding first leaves only the rectangle from this reset to count.
    msg_send<void>(button.get(), "discardCursorRects"_sel);
    msg_send<void>(button.get(), "resetCursorRects"_sel);
    const auto& rects = view_state(button.get()).cursor_rects;
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].rect, (NSRect{{0, 0}, size}));
    EXPECT_EQ(rects[0].cursor.get(), cursor);
  }
  msg_send<void>(button.get(), "discardCursorRects"_sel);
  // Discarding the rectangles must give back the reference that resetCursorRects took on the
  // cursor.
  EXPECT_EQ(retain_count(cursor), cursor_count) << "the override gives its reference back";
}

TEST(ChromeClassesTest, AccessoryViewLayoutIsNSViewsAndMovesNothing) {
  auto cls = chrome_accessory_view_class();
  ASSERT_TRUE(cls.ok());
  StrongRef view = StrongRef::adopt(msg_send<id>(objc_alloc(*cls), "init"_sel));
  msg_send<void>(view.get(), "setFrame:"_sel, NSMakeRect(0, 0, 65, 40));
  msg_send<void>(view.get(), "setNeedsLayout:"_sel, YES);
  msg_send<void>(view.get(), "layout"_sel);
  // A needsLayout of NO after `layout` shows the override called through to NSView's layout.
  EXPECT_FALSE(msg_send<BOOL>(view.get(), "needsLayout"_sel)) << "NSView's layout ran";
  EXPECT_EQ(msg_send_stret<NSRect>(view.get(), "frame"_sel), NSMakeRect(0, 0, 65, 40));
}

}  // namespace
}  // namespace harlune::macos_chrome
