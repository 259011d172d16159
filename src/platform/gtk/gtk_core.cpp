// Application lifecycle on GtkApplication: single instance, startup and setup, deep
// links from "open", signals, main-thread jobs, and the end of the process.

#include "platform/gtk/gtk_core.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <ranges>
#include <iterator>

#include "platform/gtk/activation_limits.hpp"


namespace harlune::platform::gtk {

namespace {

struct MainJob {
  std::function<void()> run;
};

gboolean run_main_job(gpointer data) {
  try {
    static_cast<MainJob*>(data)->run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "harlune-desktop: main-thread job failed: %s\n", error.what());
  }
  return G_SOURCE_REMOVE;
}

void free_main_job(gpointer data) { delete static_cast<MainJob*>(data); }

gboolean on_exit_signal(gpointer data) {
  static_cast<GtkCore*>(data)->request_exit(std::nullopt);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkCore::GtkCore(AppSettings settings, std::vector<Plugin> plugins, PageLoadHook page_load, SetupHook setup,
                 CommandDispatcher dispatcher)
    : AppCore(std::move(settings), std::move(plugins), std::move(page_load), std::move(setup),
              std::move(dispatcher)),
      main_thread_(std::this_thread::get_id()) {
  application_ = new_bounded_application(this->settings().package.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect_swapped(application_, "startup", G_CALLBACK(+[](GtkCore* core) { core->on_startup(); }), this);
  g_signal_connect_swapped(application_, "activate", G_CALLBACK(+[](GtkCore* core) { core->on_activate(); }),
                           this);
  g_signal_connect_swapped(application_, "handle-local-options",
                           G_CALLBACK(+[](GtkCore* core, GVariantDict*) { return core->on_local_options(); }), this);
  g_signal_connect(application_, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
                     static_cast<GtkCore*>(data)->on_open(files, count);
                   }),
                   this);
}

GtkCore::~GtkCore() {
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (application_ != nullptr) g_object_unref(application_);
}

bool GtkCore::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<void> GtkCore::post_to_main(std::function<void()> job) {
  if (exiting()) return fail("the event loop has ended");
  // An idle source, not g_main_context_invoke: that one may run the job at once
  // inside the caller when the loop is not yet running.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_job, new MainJob{std::move(job)}, free_main_job);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return {};
}

std::vector<std::string> GtkCore::command_line() const {
  if (settings().command_line) return *settings().command_line;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    arguments.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back(settings().package.name);
  return arguments;
}

int GtkCore::run_native_loop() {
  main_thread_ = std::this_thread::get_id();
  auto arguments = command_line();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Returns only in a second instance, which has handed its links to the first one.
  return g_application_run(G_APPLICATION(application_), static_cast<int>(arguments.size()), argv.data());
}

void GtkCore::close_all_windows() {
  // So the web processes are told to end before we do.
  while (!records_.empty()) gtk_widget_destroy(records_.begin()->second->window);
}

void GtkCore::on_startup() {
  // Only this (first) instance gets here.
  g_application_hold(G_APPLICATION(application_));
  create_web_context();
  g_unix_signal_add(SIGINT, on_exit_signal, this);
  g_unix_signal_add(SIGTERM, on_exit_signal, this);
  run_setup();
}

void GtkCore::on_activate() {
  // The first activation is the start itself; a later one is another launch.
  if (!activated_) {
    activated_ = true;
    return;
  }
  if (!records_.empty()) gtk_window_present(GTK_WINDOW(records_.begin()->second->window));
}

int GtkCore::on_local_options() {
  const auto arguments = command_line();
  const bool all_utf8 = std::ranges::all_of(arguments | std::views::drop(1), [](const std::string& argument) {
    return g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr);
  });
  if (all_utf8) return -1;
  // The bus carries links as UTF-8 strings: another one would be dropped on the way
  // with nothing but a GLib warning. The first instance takes it from its own command line.
  if (!g_application_register(G_APPLICATION(application_), nullptr, nullptr)) return -1;
  if (!g_application_get_is_remote(G_APPLICATION(application_))) return -1;
  std::fprintf(stderr, "harlune-desktop: refused a link that is not valid UTF-8; nothing was handed over\n");
  return 2;
}

void GtkCore::on_open(GFile** files, int count) {
  activated_ = true;
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri != nullptr && activation_argument_fits(uri)) urls.emplace_back(uri);
    g_free(uri);
  }
  deliver_deep_links(urls);
}

}  // namespace harlune::platform::gtk

namespace harlune::platform {

Result<std::shared_ptr<AppCore>> make_native_core(AppSettings settings, std::vector<Plugin> plugins,
                                                  PageLoadHook page_load, SetupHook setup,
                                                  CommandDispatcher dispatcher) {
  if (!g_application_id_is_valid(settings.package.identifier.c_str())) {
    return fail("the application identifier \"" + settings.package.identifier +
                "\" is not valid: use dot-separated names of letters, digits, - and _");
  }
  return std::shared_ptr<AppCore>(std::make_shared<gtk::GtkCore>(std::move(settings), std::move(plugins),
                                                            std::move(page_load), std::move(setup),
                                                            std::move(dispatcher)));
}

}  // namespace harlune::platform
