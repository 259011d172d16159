#pragma once
// Everything the title-bar chrome is written against: the runtime, typed message
// sends, and the Foundation and AppKit classes with their constants and readers.

#include "objc/foundation.hpp"
#include "objc/geometry.hpp"
#include "objc/message.hpp"
#include "objc/nsbutton.hpp"
#include "objc/nscolor.hpp"
#include "objc/nscursor.hpp"
#include "objc/nsimage.hpp"
#include "objc/nsview.hpp"
#include "objc/nswindow.hpp"
#include "objc/runtime.hpp"
#include "objc/strong_ref.hpp"
