// atspi-buttons PID: prints every push button that the process PID shows in the
// accessibility tree (AT-SPI), one a line: its name, a tab, and "focusable" or
// "not-focusable". Page content is not walked. Exit status 1 when the process has no
// accessible application.

#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool is_page(AtspiRole role) {
  return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_EMBEDDED;
}

void print_buttons(AtspiAccessible* node, int depth) {
  AtspiRole role = atspi_accessible_get_role(node, nullptr);
  if (is_page(role) || depth > 40) return;
  if (role == ATSPI_ROLE_PUSH_BUTTON) {
    char* name = atspi_accessible_get_name(node, nullptr);
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool focusable = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
    std::printf("%s\t%s\n", name != nullptr ? name : "", focusable ? "focusable" : "not-focusable");
    g_free(name);
    if (states != nullptr) g_object_unref(states);
  }
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
    if (child == nullptr) continue;
    print_buttons(child, depth + 1);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: atspi-buttons PID\n");
    return 2;
  }
  const unsigned pid = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
  if (atspi_init() < 0) return 1;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (app == nullptr) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == pid) {
      found = true;
      print_buttons(app, 0);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found ? 0 : 1;
}
