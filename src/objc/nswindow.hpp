#pragma once
// NSWindow as far as the title bar goes, and NSTitlebarAccessoryViewController.
// The platform layer makes one NSWindow per native window (alloc, init) and
// draws its accessories; it learns of changes through the window's listener.

#include <functional>
#include <vector>

#include "objc/native_object.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::objc {

inline constexpr NSInteger NSLayoutAttributeLeading = 5;
inline constexpr NSInteger NSLayoutAttributeBottom = 4;

struct TitlebarAccessoryObject : NativeObject {
  static constexpr const char* kind = "NSTitlebarAccessoryViewController";
  StrongRef view;
  NSInteger layout_attribute = NSLayoutAttributeBottom;
  bool automatically_adjusts_size = true;
  id window = nil;  // the window listing this controller, not retained

  void changed() override;
};

// Called, synchronously, after anything the window shows in its title bar
// changed: the accessory list, a controller, or a view (frame, hidden,
// subviews, tooltip, button settings, cursor rectangles) inside an accessory.
// It may read state; it must not send messages that change it.
using WindowListener = std::function<void(id window)>;

struct WindowObject : NativeObject {
  static constexpr const char* kind = "NSWindow";
  std::vector<StrongRef> accessory_controllers;  // retained, in list order
  WindowListener listener;

  ~WindowObject() override;
  void changed() override;
};

const TitlebarAccessoryObject& titlebar_accessory_state(id controller);
const WindowObject& window_state(id window);
void set_window_listener(id window, WindowListener listener);

}  // namespace harlune::objc
