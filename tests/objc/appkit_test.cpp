/*
 * Exercises the Foundation and AppKit objects that the objc layer provides, sending them messages
 * through msg_send, and checks both their behaviour and their reference counts. Strings, arrays,
 * colours, symbol images and the shared cursor come first. Then come view frames and subview
 * ownership, button targets and actions, and windows that hold titlebar accessory controllers,
 * rebuild cursor rectangles and tell a listener of changes. Ownership is read from retain_count,
 * from live_object_count and from deallocated(), which records the objects of classes made by
 * recording_class. The death tests expect an abort whose message matches the quoted pattern.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objc_test_support.hpp"

namespace harlune::objc {
namespace {

using testing::deallocated;
using testing::make;
using testing::NSObjectName;
using testing::NSViewName;
using testing::recording_class;
using testing::was_deallocated;

// ---- Foundation ----

TEST(NSStringTest, BytesBecomeTextOnlyWhenValidUTF8) {
  // Each case's bytes go through initWithBytes:length:encoding:, which gives nil for bytes that
  // are not valid UTF-8 and for any encoding other than UTF-8.
  struct Case {
    const char* bytes;
    NSUInteger encoding;
    bool valid;
  } cases[] = {
      {"Toggle sidebar", NSUTF8StringEncoding, true},
      {"新しいチャット", NSUTF8StringEncoding, true},
      {"bad \xff byte", NSUTF8StringEncoding, false},
      {"ascii", 1, false},  // only UTF-8 is supported
  };
  for (const Case& c : cases) {
    // The live count taken before each case must come back afterwards, so a refused init must not
    // leave its allocated object behind.
    const long live = live_object_count();
    // strlen gives the byte length, so the Japanese text passes its UTF-8 byte count, not its
    // character count.
    id string = msg_send<id>(objc_alloc("NSString"_cls), "initWithBytes:length:encoding:"_sel,
                             static_cast<const void*>(c.bytes), std::strlen(c.bytes), c.encoding);
    if (c.valid) {
      ASSERT_NE(string, nil) << c.bytes;
      EXPECT_STREQ(msg_send<const char*>(string, "UTF8String"_sel), c.bytes);
      // The result of init is owned here, so it is released by hand.
      objc_release(string);
    } else {
      EXPECT_EQ(string, nil) << c.bytes;
    }
    EXPECT_EQ(live_object_count(), live) << "a refused string is released: " << c.bytes;
  }
  // stringWithUTF8String: hands back an object that this pool releases when the test ends.
  AutoreleasePool pool;
  EXPECT_EQ(string_text(msg_send<id>("NSString"_cls, "stringWithUTF8String:"_sel, "Search")), "Search");
  // A null C string gives nil, not an empty string.
  EXPECT_EQ(msg_send<id>("NSString"_cls, "stringWithUTF8String:"_sel, static_cast<const char*>(nullptr)), nil);
}

TEST(NSArrayTest, RetainsItsElementsUntilItGoes) {
  // deallocated() is cleared after the class exists, so it records only this test's objects.
  Class cls = recording_class<NSObjectName>("AkElement");
  deallocated().clear();
  id first = make(cls);
  id second = make(cls);
  id elements[] = {first, second};
  id array = msg_send<id>(objc_alloc("NSArray"_cls), "initWithObjects:count:"_sel, elements, NSUInteger{2});
  // After these releases the array's references are the only ones left, so nothing may be freed
  // yet.
  objc_release(first);
  objc_release(second);
  EXPECT_TRUE(deallocated().empty());
  EXPECT_EQ(msg_send<NSUInteger>(array, "count"_sel), 2u);
  EXPECT_EQ(msg_send<id>(array, "objectAtIndex:"_sel, NSUInteger{1}), second);
  // Releasing the array frees both elements, first then second, in element order.
  objc_release(array);
  EXPECT_EQ(deallocated(), (std::vector<id>{first, second}));
}

using NSArrayDeathTest = ::testing::Test;

TEST_F(NSArrayDeathTest, NilElementsAndIndexesPastTheEndAbort) {
  id holes[] = {nil};
  // A nil element aborts during init instead of leaving a hole; the pattern escapes the brackets
  // of objects[0].
  EXPECT_DEATH(msg_send<id>(objc_alloc("NSArray"_cls), "initWithObjects:count:"_sel, holes, NSUInteger{1}),
               "attempt to insert nil object from objects\\[0\\]");
  // An empty array has no index 0.
  EXPECT_DEATH(msg_send<id>(make("NSArray"_cls), "objectAtIndex:"_sel, NSUInteger{0}),
               "index 0 beyond bounds of 0 elements");
}

// ---- Colours, images, cursors ----

id srgb(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
  // The caller does not own the returned colour, so each test that calls this keeps an
  // AutoreleasePool open.
  return msg_send<id>("NSColor"_cls, "colorWithSRGBRed:green:blue:alpha:"_sel, r, g, b, a);
}

TEST(NSColorTest, KeepsItsSRGBComponents) {
  AutoreleasePool pool;
  id color = srgb(0.12, 0.13, 0.15, 0.08);
  // The components come back exactly as passed, so 0.12 stays 0.12 with no conversion on the way.
  EXPECT_EQ(color_components(color), (ColorComponents{0.12, 0.13, 0.15, 0.08}));
  EXPECT_EQ(msg_send<CGFloat>(color, "redComponent"_sel), 0.12);
  EXPECT_EQ(msg_send<CGFloat>(color, "greenComponent"_sel), 0.13);
  EXPECT_EQ(msg_send<CGFloat>(color, "blueComponent"_sel), 0.15);
  EXPECT_EQ(msg_send<CGFloat>(color, "alphaComponent"_sel), 0.08);
}

id symbol_image(const char* name, id description) {
  // The name is wrapped in an NSString, and the description is passed on as given, nil included.
  return msg_send<id>("NSImage"_cls, "imageWithSystemSymbolName:accessibilityDescription:"_sel,
                      msg_send<id>("NSString"_cls, "stringWithUTF8String:"_sel, name), description);
}

TEST(NSImageTest, OnlyKnownSystemSymbolsResolve) {
  AutoreleasePool pool;
  struct Case {
    const char* name;
    const char* icon;  // nullptr: unknown
  } cases[] = {
      {"sidebar.left", "sidebar-show-symbolic"},
      {"magnifyingglass", "system-search-symbolic"},
      {"square.and.pencil", "document-edit-symbolic"},
      {"gearshape", nullptr},
      {"sidebar.left ", nullptr},
      {"", nullptr},
  };
  // One description serves all cases, so each image can be checked to keep that very object.
  id description = msg_send<id>("NSString"_cls, "stringWithUTF8String:"_sel, "Search");
  for (const Case& c : cases) {
    id image = symbol_image(c.name, description);
    // A trailing space or an empty name is not matched loosely: only the exact known names
    // resolve.
    if (c.icon == nullptr) {
      EXPECT_EQ(image, nil) << c.name;
      continue;
    }
    ASSERT_NE(image, nil) << c.name;
    EXPECT_EQ(image_state(image).symbol_name, c.name);
    EXPECT_EQ(image_state(image).icon_name, c.icon);
    EXPECT_EQ(msg_send<id>(image, "accessibilityDescription"_sel), description);
    EXPECT_TRUE(msg_send<BOOL>(image, "isTemplate"_sel)) << "symbol images start as templates";
  }
}

TEST(NSImageTest, ConfigurationsCombineAndTravelWithTheConfiguredImage) {
  AutoreleasePool pool;
  // White at full alpha, the one palette colour.
  id tint = srgb(1, 1, 1, 1);
  id size = msg_send<id>("NSImageSymbolConfiguration"_cls, "configurationWithPointSize:weight:"_sel, 13.0,
                         NSFontWeightRegular);
  id tints[] = {tint};
  id colors = msg_send<id>(objc_alloc("NSArray"_cls), "initWithObjects:count:"_sel, tints, NSUInteger{1});
  id palette = msg_send<id>("NSImageSymbolConfiguration"_cls, "configurationWithPaletteColors:"_sel, colors);
  // The array is released right after use; the check of tint below shows that the configuration
  // keeps references of its own.
  objc_release(colors);
  // Applying palette to size keeps size's point size of 13 and its regular weight of 0.0, and
  // takes the palette from the argument.
  id combined = msg_send<id>(size, "configurationByApplyingConfiguration:"_sel, palette);
  // Applying a size of 20 to palette takes the argument's point size while the palette stays.
  id resized = msg_send<id>(palette, "configurationByApplyingConfiguration:"_sel,
                            msg_send<id>("NSImageSymbolConfiguration"_cls,
                                         "configurationWithPointSize:weight:"_sel, 20.0, 0.3));

  const auto& c = symbol_configuration_state(combined);
  EXPECT_EQ(c.point_size, 13.0);
  EXPECT_EQ(c.weight, 0.0);
  ASSERT_TRUE(c.palette_colors.has_value());
  ASSERT_EQ(c.palette_colors->size(), 1u);
  EXPECT_EQ((*c.palette_colors)[0].get(), tint);
  EXPECT_EQ(symbol_configuration_state(resized).point_size, 20.0) << "the argument's settings win";
  EXPECT_EQ(symbol_configuration_state(resized).palette_colors->size(), 1u);
  EXPECT_FALSE(symbol_configuration_state(size).palette_colors.has_value()) << "the receiver is unchanged";

  id plain = symbol_image("magnifyingglass", nil);
  // Configuring gives a new image with the same symbol and the configuration, while the plain
  // image stays unconfigured.
  id configured = msg_send<id>(plain, "imageWithSymbolConfiguration:"_sel, combined);
  ASSERT_NE(configured, nil);
  EXPECT_NE(configured, plain);
  EXPECT_EQ(image_state(configured).symbol_name, "magnifyingglass");
  EXPECT_EQ(image_state(configured).symbol_configuration.get(), combined);
  EXPECT_EQ(image_state(plain).symbol_configuration.get(), nil);
  // The template flag can be turned off on the configured image.
  msg_send<void>(configured, "setTemplate:"_sel, NO);
  EXPECT_FALSE(image_state(configured).is_template);
  // An image made with plain init has no symbol, so it has nothing to configure.
  StrongRef not_a_symbol = StrongRef::adopt(make("NSImage"_cls));
  EXPECT_EQ(msg_send<id>(not_a_symbol.get(), "imageWithSymbolConfiguration:"_sel, combined), nil)
      << "an image that is not a symbol has no configured form";
}

TEST(NSCursorTest, PointingHandIsOneSharedCursor) {
  id cursor = msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel);
  ASSERT_NE(cursor, nil);
  // Every call returns the same object.
  EXPECT_EQ(msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel), cursor);
  EXPECT_EQ(cursor_css_name(cursor), "pointer");
  const long count = retain_count(cursor);
  // A balanced retain and release of another fetch must leave the shared cursor's count as it was.
  objc_release(objc_retainAutoreleasedReturnValue(msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel)));
  EXPECT_EQ(retain_count(cursor), count);
}

// ---- Views ----

NSRect observed_init_frame;
// Records the frame it was given, then runs NSView's own initWithFrame: so the view is set up as
// usual.
id recording_init_with_frame(id self, SEL sel, NSRect frame) {
  observed_init_frame = frame;
  return msg_send_super<id>("NSView"_cls, self, sel, frame);
}

TEST(NSViewTest, InitGoesThroughInitWithFrameWithAnEmptyFrame) {
  // A subclass registered at run time with an initWithFrame: override; its type encoding spells
  // the NSRect argument out as two pairs of doubles.
  Class cls = objc_allocateClassPair("NSView"_cls, "AkFrameRecorder", 0);
  class_addMethod(cls, "initWithFrame:"_sel, reinterpret_cast<IMP>(&recording_init_with_frame),
                  "@@:{CGRect={CGPoint=dd}{CGSize=dd}}");
  objc_registerClassPair(cls);
  // A non-zero value set first, so an init that skipped initWithFrame: would leave 9, 9, 9, 9
  // behind.
  observed_init_frame = NSMakeRect(9, 9, 9, 9);
  StrongRef view = StrongRef::adopt(make(cls));
  EXPECT_EQ(observed_init_frame, NSZeroRect);
  EXPECT_EQ(msg_send_stret<NSRect>(view.get(), "frame"_sel), NSZeroRect);
}

TEST(NSViewTest, FrameSettersAndBounds) {
  struct Case {
    const char* what;
    void (*apply)(id view);
    NSRect frame;
  } cases[] = {
      {"setFrame:", [](id v) { msg_send<void>(v, "setFrame:"_sel, NSMakeRect(1, 2, 65, 40)); },
       NSMakeRect(1, 2, 65, 40)},
      {"setFrameOrigin: keeps the size",
       [](id v) { msg_send<void>(v, "setFrameOrigin:"_sel, NSPoint{70, 0}); }, NSMakeRect(70, 0, 10, 20)},
      {"setFrameSize: keeps the origin", [](id v) { msg_send<void>(v, "setFrameSize:"_sel, NSSize{28, 28}); },
       NSMakeRect(3, 4, 28, 28)},
  };
  // Each case starts from 3, 4, 10, 20. Moving the origin to 70, 0 gives 70, 0, 10, 20, and
  // resizing to 28, 28 gives 3, 4, 28, 28.
  for (const Case& c : cases) {
    StrongRef view = StrongRef::adopt(
        msg_send<id>(objc_alloc("NSView"_cls), "initWithFrame:"_sel, NSMakeRect(3, 4, 10, 20)));
    c.apply(view.get());
    EXPECT_EQ(msg_send_stret<NSRect>(view.get(), "frame"_sel), c.frame) << c.what;
    // In every case the bounds are the frame's size at origin 0, 0.
    EXPECT_EQ(msg_send_stret<NSRect>(view.get(), "bounds"_sel), (NSRect{{0, 0}, c.frame.size})) << c.what;
  }
  StrongRef view = StrongRef::adopt(make("NSView"_cls));
  EXPECT_FALSE(msg_send<BOOL>(view.get(), "isFlipped"_sel));
  EXPECT_FALSE(msg_send<BOOL>(view.get(), "isHidden"_sel));
  msg_send<void>(view.get(), "setHidden:"_sel, YES);
  EXPECT_TRUE(msg_send<BOOL>(view.get(), "isHidden"_sel));
  msg_send<void>(view.get(), "setNeedsLayout:"_sel, YES);
  // layout clears the needsLayout flag set just before.
  msg_send<void>(view.get(), "layout"_sel);
  EXPECT_FALSE(msg_send<BOOL>(view.get(), "needsLayout"_sel));
}

TEST(NSViewTest, SuperviewRetainsSubviewsAndReleasesThemOnRemoval) {
  // Views of a recording class, so their deallocations show in deallocated().
  Class cls = recording_class<NSViewName>("AkRecordedView");
  deallocated().clear();
  id parent = make(cls);
  id child = make(cls);
  id grandchild = make(cls);
  msg_send<void>(parent, "addSubview:"_sel, child);
  msg_send<void>(child, "addSubview:"_sel, grandchild);
  // One reference comes from make and one from the parent.
  EXPECT_EQ(retain_count(child), 2);
  // From here on, the parent's and the child's references are the only ones keeping the child and
  // the grandchild.
  objc_release(child);
  objc_release(grandchild);
  EXPECT_TRUE(deallocated().empty());
  EXPECT_EQ(msg_send<id>(child, "superview"_sel), parent);
  {
    // subviews hands back an array that this inner pool releases.
    AutoreleasePool pool;
    EXPECT_EQ(array_items(msg_send<id>(parent, "subviews"_sel)), std::vector<id>{child});
  }
  // Removal drops the parent's reference, the child's last one. Freeing the child then drops its
  // own subview, so the child and then the grandchild are freed.
  msg_send<void>(child, "removeFromSuperview"_sel);
  EXPECT_EQ(deallocated(), (std::vector<id>{child, grandchild}));
  EXPECT_TRUE(view_state(parent).subviews.empty());

  deallocated().clear();  // the survivor may reuse a freed address
  id survivor = make(cls);
  msg_send<void>(parent, "addSubview:"_sel, survivor);
  // Freeing the parent clears the survivor's superview; the test's reference keeps the survivor
  // alive.
  objc_release(parent);
  EXPECT_TRUE(was_deallocated(parent));
  EXPECT_FALSE(was_deallocated(survivor)) << "still owned by the test";
  EXPECT_EQ(msg_send<id>(survivor, "superview"_sel), nil);
  objc_release(survivor);
}

TEST(NSViewTest, AddingToAnotherSuperviewMovesTheView) {
  StrongRef first = StrongRef::adopt(make("NSView"_cls));
  StrongRef second = StrongRef::adopt(make("NSView"_cls));
  StrongRef child = StrongRef::adopt(make("NSView"_cls));
  msg_send<void>(first.get(), "addSubview:"_sel, child.get());
  // Adding the view to second takes it out of first.
  msg_send<void>(second.get(), "addSubview:"_sel, child.get());
  EXPECT_TRUE(view_state(first.get()).subviews.empty());
  EXPECT_EQ(view_state(second.get()).subviews.size(), 1u);
  // One reference comes from make and one from second; the move leaves none behind in first.
  EXPECT_EQ(retain_count(child.get()), 2);
}

using NSViewDeathTest = ::testing::Test;

TEST_F(NSViewDeathTest, AViewCannotContainItsOwnAncestor) {
  // Adding outer under inner would make a cycle, so the call aborts.
  EXPECT_DEATH(
      {
        id outer = make("NSView"_cls);
        id inner = make("NSView"_cls);
        msg_send<void>(outer, "addSubview:"_sel, inner);
        msg_send<void>(inner, "addSubview:"_sel, outer);
      },
      "cannot become a subview of itself");
}

// ---- Buttons ----

id clicked_sender = nil;
// The sender is recorded so each click case can tell whether the action arrived and from which
// button.
void on_click(id, SEL, id sender) { clicked_sender = sender; }

Class click_target_class() {
  // Runtime class names are global to the process, so a class made by an earlier test is reused;
  // allocating the pair again would fail.
  if (Class cls = objc_getClass("AkClickTarget")) return cls;
  Class cls = objc_allocateClassPair("NSObject"_cls, "AkClickTarget", 0);
  // Only openSearch: is answered, so a click with newChat: tests an action the target does not
  // answer.
  class_addMethod(cls, "openSearch:"_sel, reinterpret_cast<IMP>(&on_click), "v@:@");
  objc_registerClassPair(cls);
  return cls;
}

TEST(NSButtonTest, SettersShowInItsStateAndRetainWhatAppKitRetains) {
  AutoreleasePool pool;
  StrongRef button = StrongRef::adopt(make("NSButton"_cls));
  StrongRef target = StrongRef::adopt(make(click_target_class()));
  id bezel = srgb(1, 1, 1, 0.1);
  id tip = msg_send<id>("NSString"_cls, "stringWithUTF8String:"_sel, "Search");
  // Counts are taken before the setters, so each difference is what the button itself holds.
  const long target_count = retain_count(target.get());
  const long bezel_count = retain_count(bezel);
  id b = button.get();
  msg_send<void>(b, "setTarget:"_sel, target.get());
  msg_send<void>(b, "setAction:"_sel, "openSearch:"_sel);
  msg_send<void>(b, "setBordered:"_sel, YES);
  msg_send<void>(b, "setShowsBorderOnlyWhileMouseInside:"_sel, YES);
  msg_send<void>(b, "setBezelStyle:"_sel, NSBezelStyleTexturedRounded);
  msg_send<void>(b, "setBezelColor:"_sel, bezel);
  msg_send<void>(b, "setControlSize:"_sel, NSControlSizeRegular);
  msg_send<void>(b, "setToolTip:"_sel, tip);
  msg_send<void>(b, "setImageScaling:"_sel, NSImageScaleProportionallyDown);
  msg_send<void>(b, "setImagePosition:"_sel, NSImageOnly);

  const ButtonObject& state = button_state(b);
  EXPECT_EQ(state.target, target.get());
  EXPECT_EQ(state.action, "openSearch:"_sel);
  EXPECT_TRUE(state.shows_border_only_while_mouse_inside);
  EXPECT_EQ(state.bezel_style, NSBezelStyleTexturedRounded);
  EXPECT_EQ(state.image_position, NSImageOnly);
  EXPECT_EQ(msg_send<id>(b, "bezelColor"_sel), bezel);
  EXPECT_EQ(msg_send<id>(b, "toolTip"_sel), tip);
  EXPECT_EQ(retain_count(target.get()), target_count) << "a button does not retain its target";
  EXPECT_EQ(retain_count(bezel), bezel_count + 1) << "a button retains its bezel colour";
  msg_send<void>(b, "setBezelColor:"_sel, nil);
  // Setting nil gives the colour's reference back.
  EXPECT_EQ(retain_count(bezel), bezel_count);
}

TEST(NSButtonTest, AClickSendsTheActionToTheTargetWithTheButtonAsSender) {
  StrongRef target = StrongRef::adopt(make(click_target_class()));
  struct Case {
    const char* what;
    bool set_target;
    const char* action;
    bool reaches_target;
  } cases[] = {
      {"target and action", true, "openSearch:", true},
      {"no target", false, "openSearch:", false},
      {"no action", true, nullptr, false},
      {"target does not answer the action", true, "newChat:", false},
  };
  for (const Case& c : cases) {
    StrongRef button = StrongRef::adopt(make("NSButton"_cls));
    if (c.set_target) msg_send<void>(button.get(), "setTarget:"_sel, target.get());
    if (c.action) msg_send<void>(button.get(), "setAction:"_sel, sel_registerName(c.action));
    // Reset before each click, so a sender left by an earlier case is not counted.
    clicked_sender = nil;
    perform_click(button.get());
    EXPECT_EQ(clicked_sender, c.reaches_target ? button.get() : nil) << c.what;
  }
}

// ---- Windows and titlebar accessories ----

void pointing_hand_over_bounds(id self, SEL) {
  // A resetCursorRects override that adds one rectangle over the whole bounds with the pointing
  // hand cursor.
  NSRect bounds = msg_send_stret<NSRect>(self, "bounds"_sel);
  // The autoreleased cursor is retained and released around the call, so the rectangle's own
  // reference is the only one added.
  id cursor = objc_retainAutoreleasedReturnValue(msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel));
  msg_send<void>(self, "addCursorRect:cursor:"_sel, bounds, cursor);
  objc_release(cursor);
}

Class cursor_button_class() {
  // Reused across tests for the same reason as click_target_class.
  if (Class cls = objc_getClass("AkCursorButton")) return cls;
  Class cls = objc_allocateClassPair("NSButton"_cls, "AkCursorButton", 0);
  class_addMethod(cls, "resetCursorRects"_sel, reinterpret_cast<IMP>(&pointing_hand_over_bounds), "v@:");
  objc_registerClassPair(cls);
  return cls;
}

struct Accessory {
  StrongRef controller;
  StrongRef view;
  StrongRef button;
};

Accessory make_accessory() {
  // A 28 by 28 button sits inside a view; that view becomes the controller's view, placed at the
  // leading edge with automatic sizing off.
  Accessory a{StrongRef::adopt(make("NSTitlebarAccessoryViewController"_cls)),
              StrongRef::adopt(make("NSView"_cls)), StrongRef::adopt(make(cursor_button_class()))};
  msg_send<void>(a.button.get(), "setFrameSize:"_sel, NSSize{28, 28});
  msg_send<void>(a.view.get(), "addSubview:"_sel, a.button.get());
  msg_send<void>(a.controller.get(), "setView:"_sel, a.view.get());
  msg_send<void>(a.controller.get(), "setLayoutAttribute:"_sel, NSLayoutAttributeLeading);
  msg_send<void>(a.controller.get(), "setAutomaticallyAdjustsSize:"_sel, NO);
  return a;
}

TEST(NSWindowTest, RetainsItsAccessoryControllersAndTellsTheirViewsWhereTheyAre) {
  StrongRef window = StrongRef::adopt(make("NSWindow"_cls));
  Accessory a = make_accessory();
  EXPECT_EQ(retain_count(a.view.get()), 2) << "the controller retains its view";
  EXPECT_EQ(titlebar_accessory_state(a.controller.get()).layout_attribute, NSLayoutAttributeLeading);
  EXPECT_FALSE(titlebar_accessory_state(a.controller.get()).automatically_adjusts_size);

  msg_send<void>(window.get(), "addTitlebarAccessoryViewController:"_sel, a.controller.get());
  // The window's reference is added to the one from make.
  EXPECT_EQ(retain_count(a.controller.get()), 2);
  // The window reaches the button through the accessory view's subviews.
  EXPECT_EQ(msg_send<id>(a.button.get(), "window"_sel), window.get());
  EXPECT_EQ(msg_send<id>(a.view.get(), "window"_sel), window.get());

  // Removal by index drops the window's reference and clears the window of both views.
  msg_send<void>(window.get(), "removeTitlebarAccessoryViewControllerAtIndex:"_sel, NSInteger{0});
  EXPECT_EQ(retain_count(a.controller.get()), 1);
  EXPECT_EQ(msg_send<id>(a.button.get(), "window"_sel), nil);

  msg_send<void>(window.get(), "addTitlebarAccessoryViewController:"_sel, a.controller.get());
  window = StrongRef();
  EXPECT_EQ(retain_count(a.controller.get()), 1) << "a window gives its controllers up when it goes";
  EXPECT_EQ(msg_send<id>(a.button.get(), "window"_sel), nil);
}

TEST(NSWindowTest, DownwardWalkRemovesEveryPositionOfOneControllerAndKeepsOthers) {
  StrongRef window = StrongRef::adopt(make("NSWindow"_cls));
  Accessory old_chrome = make_accessory();
  Accessory other = make_accessory();
  // old_chrome sits at positions 0 and 2, with other between them.
  for (id c : {old_chrome.controller.get(), other.controller.get(), old_chrome.controller.get()}) {
    msg_send<void>(window.get(), "addTitlebarAccessoryViewController:"_sel, c);
  }
  AutoreleasePool pool;
  // The list is read once, and its indexes keep meaning while the window's own list shrinks.
  id list = msg_send<id>(window.get(), "titlebarAccessoryViewControllers"_sel);
  const NSUInteger n = msg_send<NSUInteger>(list, "count"_sel);
  // The walk goes downward, so removing position 2 leaves position 0 where it is. Removing
  // position 0 first would shift old_chrome from 2 to 1, and index 2 would no longer match it. The
  // signed index lets i reach -1 and stop.
  for (NSInteger i = static_cast<NSInteger>(n) - 1; i >= 0; --i) {
    if (msg_send<id>(list, "objectAtIndex:"_sel, static_cast<NSUInteger>(i)) == old_chrome.controller.get()) {
      msg_send<void>(window.get(), "removeTitlebarAccessoryViewControllerAtIndex:"_sel, i);
    }
  }
  EXPECT_EQ(array_items(msg_send<id>(window.get(), "titlebarAccessoryViewControllers"_sel)),
            std::vector<id>{other.controller.get()});
  EXPECT_EQ(array_items(list).size(), 3u) << "the list handed out earlier is a snapshot";
  EXPECT_EQ(msg_send<id>(old_chrome.view.get(), "window"_sel), nil);
  EXPECT_EQ(msg_send<id>(other.view.get(), "window"_sel), window.get());
}

TEST(NSWindowTest, CursorRectInvalidationRebuildsThemFromTheOverride) {
  StrongRef window = StrongRef::adopt(make("NSWindow"_cls));
  Accessory a = make_accessory();
  id cursor = msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel);
  const long cursor_count = retain_count(cursor);

  msg_send<void>(window.get(), "invalidateCursorRectsForView:"_sel, a.view.get());
  EXPECT_TRUE(view_state(a.button.get()).cursor_rects.empty()) << "a view outside the window is left alone";

  msg_send<void>(window.get(), "addTitlebarAccessoryViewController:"_sel, a.controller.get());
  // Two sizes in turn: each invalidation discards the earlier rectangle and calls the override
  // again, so the rectangle follows the button's new bounds.
  for (NSSize size : {NSSize{28, 28}, NSSize{30, 24}}) {
    msg_send<void>(a.button.get(), "setFrameSize:"_sel, size);
    msg_send<void>(window.get(), "invalidateCursorRectsForView:"_sel, a.view.get());
    const auto& rects = view_state(a.button.get()).cursor_rects;
    ASSERT_EQ(rects.size(), 1u) << "earlier rectangles are discarded first";
    EXPECT_EQ(rects[0].rect, (NSRect{{0, 0}, size}));
    EXPECT_EQ(rects[0].cursor.get(), cursor);
  }
  EXPECT_EQ(retain_count(cursor), cursor_count + 1) << "held once, by the one rectangle";
  // Discarding the rectangle drops its cursor reference with it.
  msg_send<void>(a.button.get(), "discardCursorRects"_sel);
  EXPECT_EQ(retain_count(cursor), cursor_count);
}

TEST(NSWindowTest, ListenerHearsOfChangesInsideItsAccessoriesOnly) {
  StrongRef window = StrongRef::adopt(make("NSWindow"_cls));
  int heard = 0;
  // The listener checks that it is called with this window and counts the calls.
  set_window_listener(window.get(), [&](id w) {
    EXPECT_EQ(w, window.get());
    ++heard;
  });
  Accessory a = make_accessory();
  // Hidden before the accessory is in a window, so showing it later is a change of its own.
  msg_send<void>(a.button.get(), "setHidden:"_sel, YES);
  EXPECT_EQ(heard, 0) << "not yet in the window";

  struct Case {
    const char* what;
    void (*change)(Accessory& a, id window);
  } cases[] = {
      {"controller added",
       [](Accessory& a, id w) { msg_send<void>(w, "addTitlebarAccessoryViewController:"_sel, a.controller.get()); }},
      {"button shown", [](Accessory& a, id) { msg_send<void>(a.button.get(), "setHidden:"_sel, NO); }},
      {"button moved",
       [](Accessory& a, id) { msg_send<void>(a.button.get(), "setFrameOrigin:"_sel, NSPoint{70, 0}); }},
      {"button tint",
       [](Accessory& a, id) { msg_send<void>(a.button.get(), "setContentTintColor:"_sel, nil); }},
      {"accessory resized",
       [](Accessory& a, id) { msg_send<void>(a.view.get(), "setFrame:"_sel, NSMakeRect(0, 0, 98, 40)); }},
      {"controller removed",
       [](Accessory&, id w) {
         msg_send<void>(w, "removeTitlebarAccessoryViewControllerAtIndex:"_sel, NSInteger{0});
       }},
  };
  // The cases run in order on one accessory. Showing, moving, tinting and resizing are heard only
  // because the controller was added first, and the removal takes position 0, the only one.
  for (const Case& c : cases) {
    const int before = heard;
    c.change(a, window.get());
    // EXPECT_GT is used because one change may be heard more than once.
    EXPECT_GT(heard, before) << c.what;
  }
  const int after_removal = heard;
  msg_send<void>(a.button.get(), "setFrameOrigin:"_sel, NSPoint{4, 0});
  EXPECT_EQ(heard, after_removal) << "a removed accessory is no longer the window's";
}

}  // namespace
}  // namespace harlune::objc
