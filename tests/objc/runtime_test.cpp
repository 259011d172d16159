/*
 * Exercises the runtime's class, method and reference-count calls using classes registered during
 * the tests themselves. Registered classes stay in one process-wide registry, so each test uses
 * its own "Rt" name, and helpers such as base_and_derived return an existing class instead of
 * allocating it again. Message sends are checked for lookup through superclasses and metaclasses,
 * nil receivers, struct returns and type-encoding mismatches; the cases that end the process run
 * as death tests. Deallocations are observed through the recording list from the support header,
 * which tests clear before use because it is shared.
 */
#include <gtest/gtest.h>

#include <string>

#include "objc_test_support.hpp"

namespace harlune::objc {
namespace {

using testing::deallocated;
using testing::make;
using testing::NSObjectName;
using testing::recording_class;
using testing::was_deallocated;

// ---- Class pairs ----

TEST(ClassPairs, RegisteredClassIsFoundWithItsChainAndMetaclass) {
  // An extra-bytes argument of 0 means the new class adds no instance storage, which is why its
  // instance size must equal NSView's.
  Class cls = objc_allocateClassPair("NSView"_cls, "RtRegistered", 0);
  ASSERT_NE(cls, nil);
  // Until objc_registerClassPair runs, lookup by name finds nothing, even though the pair already
  // exists.
  EXPECT_EQ(objc_getClass("RtRegistered"), nil) << "a pair being built is not visible";
  objc_registerClassPair(cls);
  EXPECT_EQ(objc_getClass("RtRegistered"), cls);
  EXPECT_EQ(class_getSuperclass(cls), "NSView"_cls);
  EXPECT_EQ(class_getInstanceSize(cls), class_getInstanceSize("NSView"_cls));
  // The class object's own class is its metaclass, and that metaclass must chain to NSView's
  // metaclass so that class methods are inherited.
  EXPECT_TRUE(class_isMetaClass(object_getClass(cls)));
  EXPECT_EQ(class_getSuperclass(object_getClass(cls)), object_getClass("NSView"_cls));
  EXPECT_TRUE(class_own_methods(cls).empty());
}

TEST(ClassPairs, TakenOrInvalidRequestsGiveNilAndLeaveNothingBehind) {
  Class building = objc_allocateClassPair("NSObject"_cls, "RtBeingBuilt", 0);
  ASSERT_NE(building, nil);
  // Allocated but never registered, so it can serve as the superclass that must be refused.
  Class unregistered_super = objc_allocateClassPair("NSObject"_cls, "RtUnregisteredSuper", 0);
  struct Case {
    const char* what;
    Class superclass;
    const char* name;
  } cases[] = {
      {"name of a built-in class", "NSObject"_cls, "NSButton"},
      {"name of a pair being built", "NSObject"_cls, "RtBeingBuilt"},
      {"superclass not registered", unregistered_super, "RtChildOfUnregistered"},
      {"metaclass as superclass", object_getClass("NSObject"_cls), "RtChildOfMeta"},
      {"no name", "NSObject"_cls, nullptr},
  };
  // Each request must fail for its own reason, and c.what names the case that did not.
  for (const Case& c : cases) {
    EXPECT_EQ(objc_allocateClassPair(c.superclass, c.name, 0), nil) << c.what;
  }
  // The refused request must not have registered its name as a side effect.
  EXPECT_EQ(objc_getClass("RtChildOfUnregistered"), nil);
  EXPECT_EQ(class_getSuperclass("NSButton"_cls), objc_getClass("NSControl")) << "the taken class is untouched";
  // Disposing the pairs built here releases their names for any later use.
  objc_disposeClassPair(building);
  objc_disposeClassPair(unregistered_super);
}

TEST(ClassPairs, DisposedPairFreesItsNameAndARegisteredClassIsKept) {
  Class first = objc_allocateClassPair("NSObject"_cls, "RtDisposed", 0);
  ASSERT_NE(first, nil);
  // The method added here must not reappear in a later pair that reuses the name.
  EXPECT_TRUE(class_addMethod(first, "ping"_sel, reinterpret_cast<IMP>(+[](id, SEL) {}), "v@:"));
  objc_disposeClassPair(first);
  EXPECT_EQ(objc_getClass("RtDisposed"), nil);

  // Reusing the name succeeds only because disposing an unregistered pair removed it from the
  // registry.
  Class second = objc_allocateClassPair("NSObject"_cls, "RtDisposed", 0);
  ASSERT_NE(second, nil) << "the name is free again";
  EXPECT_TRUE(class_own_methods(second).empty()) << "nothing of the disposed pair remains";
  objc_registerClassPair(second);
  ::testing::internal::CaptureStderr();
  // Once a class is registered, dispose only prints a warning naming it and leaves the class in
  // place, as the lookup below confirms.
  objc_disposeClassPair(second);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("'RtDisposed' was registered"), std::string::npos) << err;
  EXPECT_EQ(objc_getClass("RtDisposed"), second);
}

TEST(ClassPairs, ProtocolsAreAdoptedOncePerClass) {
  Protocol* ns_object = objc_getProtocol("NSObject");
  ASSERT_NE(ns_object, nullptr);
  EXPECT_STREQ(protocol_getName(ns_object), "NSObject");
  EXPECT_EQ(objc_getProtocol("NoSuchProtocol"), nullptr);
  EXPECT_TRUE(class_conformsToProtocol("NSObject"_cls, ns_object));

  Class cls = objc_allocateClassPair("NSObject"_cls, "RtAdopter", 0);
  // Conformance looks only at the class's own protocol list, so NSObject's adoption is not
  // inherited here.
  EXPECT_FALSE(class_conformsToProtocol(cls, ns_object)) << "a subclass does not list its superclass's protocols";
  EXPECT_TRUE(class_addProtocol(cls, ns_object));
  // Adding the same protocol a second time returns false, and a null protocol is refused in the
  // same way.
  EXPECT_FALSE(class_addProtocol(cls, ns_object));
  EXPECT_FALSE(class_addProtocol(cls, nullptr));
  objc_registerClassPair(cls);
  // Exactly one entry shows that the refused additions left no duplicates.
  EXPECT_EQ(class_own_protocols(cls), std::vector<Protocol*>{ns_object});
}

TEST(Selectors, AreInternedByName) {
  EXPECT_EQ(sel_registerName("frame"), "frame"_sel);
  EXPECT_NE("frame"_sel, "setFrame:"_sel);
  EXPECT_STREQ(sel_getName("setFrame:"_sel), "setFrame:");
  // A null name yields a null selector rather than an interned one.
  EXPECT_EQ(sel_registerName(nullptr), nullptr);
}

// ---- Methods and message sends ----

NSInteger base_value(id, SEL) { return 1; }
NSInteger derived_value(id self, SEL sel) {
  // Lookup starts at RtBase, which skips RtDerived's own override, so a RtDerived instance answers
  // 10 + 1 = 11.
  return 10 + msg_send_super<NSInteger>(objc_getClass("RtBase"), self, sel);
}
NSInteger base_class_value(id, SEL) { return 7; }
NSRect base_rect(id, SEL, CGFloat scale) { return NSMakeRect(1 * scale, 2 * scale, 3 * scale, 4 * scale); }
// The result lives in a static string so the returned pointer stays valid after return; each call
// overwrites it, e.g. ("abc", YES, 3) gives "abc+3".
const char* echo_text(id, SEL, const char* text, BOOL flag, NSUInteger count) {
  static std::string kept;
  kept = std::string(text) + (flag ? "+" : "-") + std::to_string(count);
  return kept.c_str();
}

// Returns RtDerived, building RtBase and RtDerived only on the first call, because a registered
// name cannot be allocated again.
Class base_and_derived() {
  if (Class derived = objc_getClass("RtDerived")) return derived;
  Class base = objc_allocateClassPair("NSObject"_cls, "RtBase", 0);
  // The same return type is encoded here with frame offsets and in the override below without
  // them.
  class_addMethod(base, "value"_sel, reinterpret_cast<IMP>(&base_value), "q16@0:8");
  class_addMethod(base, "rect:"_sel, reinterpret_cast<IMP>(&base_rect), "{CGRect={CGPoint=dd}{CGSize=dd}}@:d");
  class_addMethod(base, "echo:flag:count:"_sel, reinterpret_cast<IMP>(&echo_text), "r*@:r*BQ");
  // Added to the metaclass, so classValue is a class method that RtDerived inherits but that its
  // instances do not answer.
  class_addMethod(object_getClass(base), "classValue"_sel, reinterpret_cast<IMP>(&base_class_value), "q@:");
  objc_registerClassPair(base);
  Class derived = objc_allocateClassPair(base, "RtDerived", 0);
  class_addMethod(derived, "value"_sel, reinterpret_cast<IMP>(&derived_value), "q@:");
  objc_registerClassPair(derived);
  return derived;
}

TEST(MessageSends, LookupClimbsTheChainAndOverridesReachSuper) {
  Class derived = base_and_derived();
  StrongRef base_object = StrongRef::adopt(make("RtBase"_cls));
  StrongRef derived_object = StrongRef::adopt(make(derived));
  EXPECT_EQ(msg_send<NSInteger>(base_object.get(), "value"_sel), 1);
  EXPECT_EQ(msg_send<NSInteger>(derived_object.get(), "value"_sel), 11);
  // The objc_super pairs the receiver with the class where lookup begins, so starting at RtBase
  // skips the override and gives 1.
  EXPECT_EQ(msg_send_super<NSInteger>(objc_super{derived_object.get(), "RtBase"_cls}, "value"_sel), 1);
  EXPECT_EQ(msg_send<NSInteger>(derived, "classValue"_sel), 7) << "class methods are inherited too";
  EXPECT_STREQ(msg_send<const char*>(derived_object.get(), "echo:flag:count:"_sel, "abc", YES, NSUInteger{3}),
               "abc+3");
  // Fails because RtDerived already has its own value method.
  EXPECT_FALSE(class_addMethod(derived, "value"_sel, reinterpret_cast<IMP>(&base_value), "q@:"))
      << "a class has one method per selector";
  EXPECT_TRUE(class_respondsToSelector(derived, "rect:"_sel));
  // class_respondsToSelector asks about instances, and classValue exists only on the metaclass.
  EXPECT_FALSE(class_respondsToSelector(derived, "classValue"_sel));
}

NSInteger replaced_value(id, SEL) { return 42; }

TEST(MessageSends, ReplacedMethodAnswersFromThenOn) {
  Class cls = objc_allocateClassPair("NSObject"_cls, "RtReplaced", 0);
  // With no method yet for the selector, replacing adds one and returns null as the previous
  // implementation.
  EXPECT_EQ(class_replaceMethod(cls, "value"_sel, reinterpret_cast<IMP>(&base_value), "q@:"), nullptr);
  objc_registerClassPair(cls);
  StrongRef object = StrongRef::adopt(make(cls));
  EXPECT_EQ(msg_send<NSInteger>(object.get(), "value"_sel), 1);
  // The previous implementation is returned, and later sends to an object that already exists use
  // the new one.
  EXPECT_EQ(class_replaceMethod(cls, "value"_sel, reinterpret_cast<IMP>(&replaced_value), "q@:"),
            reinterpret_cast<IMP>(&base_value));
  EXPECT_EQ(msg_send<NSInteger>(object.get(), "value"_sel), 42);
}

TEST(MessageSends, StructuresComeBackByValue) {
  StrongRef object = StrongRef::adopt(make(base_and_derived()));
  // Scale 2.0 is passed as a double to match the "d" in the encoding, giving 1·2, 2·2, 3·2, 4·2 =
  // (2, 4, 6, 8).
  EXPECT_EQ(msg_send_stret<NSRect>(object.get(), "rect:"_sel, 2.0), NSMakeRect(2, 4, 6, 8));
}

// A nil receiver yields the zero value of each return type without any lookup, so even unknown
// selectors do not abort.
TEST(MessageSends, NilAnswersZeroWithoutLookup) {
  EXPECT_EQ(msg_send<id>(nil, "noSuchSelector"_sel), nil);
  EXPECT_EQ(msg_send<NSInteger>(nil, "noSuchSelector"_sel), 0);
  EXPECT_EQ(msg_send<BOOL>(nil, "noSuchSelector"_sel), NO);
  EXPECT_EQ(msg_send<CGFloat>(nil, "noSuchSelector"_sel), 0.0);
  EXPECT_EQ(msg_send_stret<NSRect>(nil, "frame"_sel), NSZeroRect);
  EXPECT_EQ(msg_send_super<id>(objc_super{nil, "NSObject"_cls}, "init"_sel), nil);
  // A void send to nil with an argument must simply return.
  msg_send<void>(nil, "noSuchSelector:"_sel, 1.0);
}

using MessageSendsDeathTest = ::testing::Test;

TEST_F(MessageSendsDeathTest, UnansweredSelectorAbortsNamingClassAndSelector) {
  // The expected text shows the class, a leading - for an instance, and the selector in brackets.
  EXPECT_DEATH(
      {
        id view = make("NSView"_cls);
        msg_send<void>(view, "fooBar:"_sel, view);
      },
      "harlune objc: -\\[NSView fooBar:\\]: unrecognized selector sent to instance");
  // A class receiver is reported with a leading + and "sent to class".
  EXPECT_DEATH(msg_send<id>("NSCursor"_cls, "arrowCursor"_sel),
               "\\+\\[NSCursor arrowCursor\\]: unrecognized selector sent to class");
}

TEST_F(MessageSendsDeathTest, ArgumentsOfAnotherTypeAreRefusedBeforeTheCall) {
  // An int where the method takes NSUInteger would be read from the wrong register width.
  EXPECT_DEATH(
      {
        id button = make("NSButton"_cls);
        msg_send<void>(button, "setBezelStyle:"_sel, 11);
      },
      "-\\[NSButton setBezelStyle:\\]: the method's type encoding is \"v@:Q\" but it was sent as \"v@:i\"");
  // frame returns a CGRect, so asking for an id result is refused, and the message shows the
  // method's struct encoding.
  EXPECT_DEATH(msg_send<id>(make("NSView"_cls), "frame"_sel), "is \"\\{CGRect=");
}

// ---- Reference counts ----

TEST(ReferenceCounts, DeallocRunsExactlyWhenTheCountReachesZero) {
  // recording_class returns the class if it already exists, and the list is cleared because every
  // test shares it.
  Class cls = recording_class<NSObjectName>("RtCounted");
  deallocated().clear();
  // Counting against a baseline keeps objects left alive by other tests out of the check.
  const long live_before = live_object_count();
  id object = make(cls);
  EXPECT_EQ(retain_count(object), 1);
  EXPECT_EQ(live_instance_count(cls), 1);
  EXPECT_EQ(objc_retain(object), object);
  EXPECT_EQ(msg_send<id>(object, "retain"_sel), object);
  // One count from make, one from objc_retain and one from the retain message give 3.
  EXPECT_EQ(msg_send<NSUInteger>(object, "retainCount"_sel), 3u);
  objc_release(object);
  msg_send<void>(object, "release"_sel);
  // Two releases bring the count back to 1, so dealloc has not run yet.
  EXPECT_TRUE(deallocated().empty());
  EXPECT_EQ(live_object_count(), live_before + 1);
  // This release takes the count to zero, which runs the recording dealloc once.
  objc_release(object);
  EXPECT_EQ(deallocated(), std::vector<id>{object});
  EXPECT_EQ(live_object_count(), live_before);
  EXPECT_EQ(live_instance_count(cls), 0);
}

TEST(ReferenceCounts, ReleaseObserverSeesEachReleaseInOrder) {
  id first = make("NSObject"_cls);
  id second = make("NSObject"_cls);
  std::vector<id> seen;
  set_release_observer([&](id object) { seen.push_back(object); });
  // A nil release is not reported, since seen ends up holding only the two objects.
  objc_release(nil);
  objc_release(second);
  objc_release(first);
  // Clearing the observer stops later releases from pushing into seen, which goes out of scope
  // when this test ends.
  set_release_observer({});
  EXPECT_EQ(seen, (std::vector<id>{second, first}));
}

TEST(ReferenceCounts, NilAndClassObjectsAreNotCounted) {
  EXPECT_EQ(objc_retain(nil), nil);
  objc_release(nil);
  Class cls = "NSView"_cls;
  const long live = live_object_count();
  // Class objects ignore retain and release, so two releases after one retain neither free NSView
  // nor change the live object count.
  EXPECT_EQ(objc_retain(cls), cls);
  objc_release(cls);
  objc_release(cls);
  EXPECT_EQ(objc_getClass("NSView"), cls);
  EXPECT_EQ(live_object_count(), live);
}

TEST(ReferenceCounts, AutoreleasedObjectsLiveUntilTheirPoolDrains) {
  Class cls = recording_class<NSObjectName>("RtAutoreleased");
  deallocated().clear();
  id outer_object = nil;
  id inner_object = nil;
  {
    AutoreleasePool outer;
    outer_object = objc_autorelease(make(cls));
    {
      AutoreleasePool inner;
      inner_object = objc_autorelease(make(cls));
      // This extra retain keeps the inner object alive when its pool drains, leaving a count of 1.
      objc_retainAutoreleasedReturnValue(inner_object);
    }
    EXPECT_TRUE(deallocated().empty()) << "the inner object was retained before its pool drained";
    EXPECT_EQ(retain_count(inner_object), 1);
    // Dropping the last count deallocates it, while the outer pool still holds the outer object.
    objc_release(inner_object);
    EXPECT_EQ(deallocated(), std::vector<id>{inner_object});
    EXPECT_FALSE(was_deallocated(outer_object));
  }
  // The outer pool drained at the end of the block above, which released its object.
  EXPECT_TRUE(was_deallocated(outer_object));
}

TEST(ReferenceCounts, AutoreleaseWithoutAPoolLeaksAndSaysSo) {
  id object = make("NSObject"_cls);
  ::testing::internal::CaptureStderr();
  // With no pool in place, the object is not queued anywhere and only a warning is printed.
  objc_autorelease(object);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("autoreleased with no pool in place - just leaking"), std::string::npos) << err;
  // Balances the count from make, since no pool will release it.
  objc_release(object);
}

using ReferenceCountsDeathTest = ::testing::Test;

TEST_F(ReferenceCountsDeathTest, AllocatingFromAPairBeingBuiltAborts) {
  // A pair that was allocated but never registered cannot make instances.
  EXPECT_DEATH(objc_alloc(objc_allocateClassPair("NSObject"_cls, "RtNeverRegistered", 0)),
               "objc_alloc: class 'RtNeverRegistered' is not registered");
}

}  // namespace
}  // namespace harlune::objc
