#include "platform/gtk/activation_limits.hpp"

#include <cstdlib>
#include <string>

#include "base/stderr_line.hpp"

namespace harlune::platform::gtk {
namespace {

// The platform-data keys and environment variables that GTK hands to the display.
struct StartupIdName {
  const char* platform_data_key;
  const char* environment_variable;
};
constexpr StartupIdName kStartupIdNames[] = {
    {"desktop-startup-id", "DESKTOP_STARTUP_ID"},
    {"activation-token", "XDG_ACTIVATION_TOKEN"},
};

bool is_startup_id_key(std::string_view key) {
  for (const auto& name : kStartupIdNames) {
    if (key == name.platform_data_key) return true;
  }
  return false;
}

void report_ignored(std::string_view what, std::size_t bytes) {
  print_stderr_line("harlune-desktop: ignored " + std::string(what) + " of " + std::to_string(bytes) +
                    " bytes (the limit is " + std::to_string(kMaxActivationBytes) + ")");
}

// The platform data without a startup id or activation token over the limit (a new
// reference); `report` writes the line for each one left out.
GVariant* bounded_platform_data(GVariant* platform_data, bool report) {
  GVariantBuilder kept;
  g_variant_builder_init(&kept, G_VARIANT_TYPE_VARDICT);
  GVariantIter entries;
  g_variant_iter_init(&entries, platform_data);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&entries, "{&sv}", &key, &value)) {
    const gsize size = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_size(value) - 1 : 0;
    if (is_startup_id_key(key) && size > kMaxActivationBytes) {
      if (report) report_ignored("a startup id", size);
    } else {
      g_variant_builder_add(&kept, "{sv}", key, value);
    }
    g_variant_unref(value);
  }
  return g_variant_ref_sink(g_variant_builder_end(&kept));
}

struct BoundedApplication {
  GtkApplication parent;
};
struct BoundedApplicationClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(BoundedApplication, bounded_application, GTK_TYPE_APPLICATION)

// GDK reads these at start-up (and unsets them) to tell the display the launch is done.
void bounded_application_startup(GApplication* application) {
  for (const auto& name : kStartupIdNames) {
    const char* value = std::getenv(name.environment_variable);
    if (value == nullptr) continue;
    const std::size_t size = std::string_view(value).size();
    if (size <= kMaxActivationBytes) continue;
    report_ignored("a startup id", size);
    ::unsetenv(name.environment_variable);
  }
  G_APPLICATION_CLASS(bounded_application_parent_class)->startup(application);
}

// GTK sets the startup id on the display before the activation is handled, and after
// it tells the display the startup is complete.
void bounded_application_before_emit(GApplication* application, GVariant* platform_data) {
  GVariant* kept = bounded_platform_data(platform_data, true);
  G_APPLICATION_CLASS(bounded_application_parent_class)->before_emit(application, kept);
  g_variant_unref(kept);
}

void bounded_application_after_emit(GApplication* application, GVariant* platform_data) {
  GVariant* kept = bounded_platform_data(platform_data, false);
  G_APPLICATION_CLASS(bounded_application_parent_class)->after_emit(application, kept);
  g_variant_unref(kept);
}

void bounded_application_class_init(BoundedApplicationClass* type) {
  auto* application = G_APPLICATION_CLASS(type);
  application->startup = bounded_application_startup;
  application->before_emit = bounded_application_before_emit;
  application->after_emit = bounded_application_after_emit;
}

void bounded_application_init(BoundedApplication*) {}

}  // namespace

GtkApplication* new_bounded_application(const char* identifier, GApplicationFlags flags) {
  return GTK_APPLICATION(
      g_object_new(bounded_application_get_type(), "application-id", identifier, "flags", flags, nullptr));
}

bool activation_argument_fits(std::string_view argument) {
  if (argument.size() <= kMaxActivationBytes) return true;
  report_ignored("an activation argument", argument.size());
  return false;
}

}  // namespace harlune::platform::gtk
