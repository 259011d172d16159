#pragma once
// Points, sizes and rectangles in AppKit's units: doubles, y growing upwards
// (a view's origin is its bottom-left corner unless the view is flipped).

namespace harlune::objc {

using CGFloat = double;

struct CGPoint {
  CGFloat x = 0.0;
  CGFloat y = 0.0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};

struct CGSize {
  CGFloat width = 0.0;
  CGFloat height = 0.0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

inline constexpr NSRect NSZeroRect{};

inline constexpr NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat width, CGFloat height) {
  return NSRect{{x, y}, {width, height}};
}

}  // namespace harlune::objc
