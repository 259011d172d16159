// x-close-window [--not-dialogs|--dialogs] PID: sends WM_DELETE_WINDOW to every mapped
// top-level window whose _NET_WM_PID is PID, which is what a window manager does for the
// close button. With --not-dialogs, dialogs (windows transient for another one, or of the
// dialog type, as a picker without a parent) are left alone; with --dialogs, only they are asked.
// Exit status 0 when at least one window was asked, 1 when none was found.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Reads at most one 32-bit element of _NET_WM_PID as CARDINAL. A missing property, another type or
// format, or a different value all give false. Xlib hands back format-32 data as an array of long,
// so the value is read through unsigned long rather than a 32-bit type. The buffer is freed
// whenever Xlib allocated one, match or not.
bool window_pid_is(Display* display, Window window, Atom pid_atom, unsigned long pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                                        &count, &remaining, &data);
  const bool matches = status == Success && data != nullptr && format == 32 && count == 1 &&
                       *reinterpret_cast<unsigned long*>(data) == pid;
  if (data != nullptr) XFree(data);
  return matches;
}

// Reads up to 16 atoms of _NET_WM_WINDOW_TYPE and reports whether any of them is `wanted`; atoms
// past the sixteenth are never looked at. The loop stops at the first match, and a window without
// the property has count 0 and gives false.
bool has_window_type(Display* display, Window window, Atom wanted) {
  const Atom type_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, type_atom, 0, 16, False, XA_ATOM, &type, &format, &count, &remaining, &data);
  bool found = false;
  if (status == Success && data != nullptr && format == 32) {
    const auto* types = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = types[i] == wanted;
  }
  if (data != nullptr) XFree(data);
  return found;
}

// WM_TRANSIENT_FOR naming a window is enough. Without it, the window type list must hold the
// dialog type, which catches a picker that has no parent.
bool dialog(Display* display, Window window) {
  Window owner = None;
  if (XGetTransientForHint(display, window, &owner) != 0 && owner != None) return true;
  return has_window_type(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False));
}

// Only IsViewable counts, so an unmapped window, or one mapped under an unmapped parent, is
// skipped. A failed attribute query, as for a window that has just gone, also gives false.
bool mapped(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
  // A flag is only looked for when exactly two arguments follow the program name. Example:
  // "x-close-window 42" has argc 2, no flag, and asks every window; "x-close-window --foo 42" has
  // argc 3, matches neither flag and gets the usage line.
  const std::string_view choice = argc == 3 ? argv[1] : "";
  const bool not_dialogs = choice == "--not-dialogs";
  const bool dialogs = choice == "--dialogs";
  if (argc != 2 && !not_dialogs && !dialogs) {
    std::fprintf(stderr, "usage: x-close-window [--not-dialogs|--dialogs] PID\n");
    return 2;
  }
  // In both accepted forms the PID is the last argument.
  const unsigned long pid = std::strtoul(argv[argc - 1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x-close-window: cannot open the display\n");
    return 2;
  }
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int asked = 0;
  // Only direct children of the root are examined; with no window manager reparenting them, these
  // are the top-level windows.
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      if (!mapped(display, children[i]) || !window_pid_is(display, children[i], pid_atom, pid)) continue;
      // With a flag, a window is skipped when its dialog test equals not_dialogs. Under
      // --not-dialogs a dialog gives true == true and is skipped; under --dialogs a non-dialog
      // gives false == false and is skipped.
      if ((not_dialogs || dialogs) && dialog(display, children[i]) == not_dialogs) continue;
      // Built like a window manager's close request: message_type WM_PROTOCOLS, data.l[0] the
      // WM_DELETE_WINDOW atom, data.l[1] the timestamp. Sent with an empty event mask, it goes to
      // the client that created the window.
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++asked;
    }
    if (children != nullptr) XFree(children);
  }
  // Flushes the queued client messages and waits for the server to handle them before the
  // connection closes, so no request is dropped.
  XSync(display, False);
  XCloseDisplay(display);
  return asked > 0 ? 0 : 1;
}
