// x-cursor-name: prints the name of the cursor shown at the pointer (XFixes), or
// nothing for an unnamed one. Exit status 1 when the display or XFixes is missing.

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return 1;
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (cursor == nullptr) return 1;
  if (cursor->name != nullptr) std::puts(cursor->name);
  XFree(cursor);
  XCloseDisplay(display);
  return 0;
}
