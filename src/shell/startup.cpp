/*
 * Builds the built-in configuration on a thread with an 8 MiB stack, then assembles the app with
 * its plugins and handlers and runs its event loop. build_config_on_big_stack hands a ConfigJob to
 * the thread by pointer and joins before reading it, so the job outlives the thread. A throwing
 * build becomes exit code 101, and a failure to create the thread becomes exit code 1.
 */
#include "shell/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/exception_text.hpp"
#include "platform/app.hpp"
#include "shell/config_adapter.hpp"
#include "shell/exit_policy.hpp"
#include "shell/host_commands.hpp"
#include "shell/main_window.hpp"
#include "shell/page_navigation.hpp"
#include "shell/setup.hpp"

namespace harlune {
namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kConfigFailureExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "harlune-desktop: %s\n", message.c_str());
  std::exit(1);
}

// The thread moves `assets` into `build`; afterwards `config` is set on success, and `failure`
// holds the exception's text otherwise.
struct ConfigJob {
  ConfigBuilder build;
  std::optional<EmbeddedAssetTable> assets;
  std::optional<config::BuiltinAppConfig> config;
  std::string failure;
};

void* run_config_job(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  pthread_setname_np(pthread_self(), "context-gen");
  // Everything is caught here, so the joining thread can read the outcome from the job.
  try {
    job->config.emplace(job->build(std::move(*job->assets)));
  } catch (...) {
    job->failure = exception_text(std::current_exception());
  }
  return nullptr;
}

}  // namespace

config::BuiltinAppConfig build_config_on_big_stack(ConfigBuilder build) {
  ConfigJob job{build, make_embedded_asset_table(), std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, run_config_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  // The job is read only after the join, so the thread is done with it.
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "harlune-desktop: the generated application context failed during its creation: %s\n",
                 job.failure.c_str());
    std::exit(kConfigFailureExitCode);
  }
  return std::move(*job.config);
}

config::BuiltinAppConfig context_generation_thread(EmbeddedAssetTable assets) {
  return config::build_builtin_config(std::move(assets));
}

void run() {
  platform::AppBuilder builder;
  builder.plugin(platform::opener_plugin())
      .plugin(platform::dialog_plugin())
      .plugin(platform::deep_link_plugin())
      .on_page_load(handle_page_load)
      .setup(setup_app)
      .invoke_handler(dispatch_host_command);
  // The configuration is built before builder.build and kept in a shared const pointer that the
  // settings take ownership of.
  auto config = std::make_shared<const config::BuiltinAppConfig>(build_config_on_big_stack());
  platform::AppSettings settings = app_settings_from_config(std::move(config));
  settings.page_given_up = show_page_given_up;
  auto app = builder.build(std::move(settings));
  if (!app) fatal("error while building harlune desktop: " + app.error());
  app->run(handle_run_event);
}

}  // namespace harlune
