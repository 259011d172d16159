#include "shell/setup.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "remote/connect.hpp"
#include "remote/deep_link.hpp"
#include "remote/engine_launch.hpp"
#include "remote/redaction.hpp"
#include "sys/env.hpp"
#include "remote/server_config.hpp"
#include "shell/api_base.hpp"
#include "shell/deep_link_jobs.hpp"
#include "shell/instance_token.hpp"
#include "shell/main_window.hpp"
#include "shell/page_scripts.hpp"
#include "sys/files/files.hpp"

namespace harlune {
namespace {

namespace fs = std::filesystem;

constexpr auto kAutoConnectPause = std::chrono::milliseconds(250);

Error setup_failure(std::string message) {
  print_stderr_line("harlune-desktop setup warning: " + message);
  return fail(std::move(message));
}

// The data directory; only for a user with no home at all, one in the working directory.
fs::path app_data_dir(const platform::App& app) {
  auto resolved = app.data_dir();
  if (resolved) return *resolved;
  print_stderr_line("harlune-desktop: " + resolved.error() + "; keeping the data in ./harlune-desktop-data");
  return "harlune-desktop-data";
}

// Private: the folders hold the instance token and the logs.
Result<void> create_app_dirs(const fs::path& data_dir) {
  const struct {
    fs::path path;
    const char* failure;
  } dirs[] = {
      {data_dir / "logs", "create logs dir: "},
      {data_dir, "create data dir: "},
      {data_dir / "engine", "create engine dir: "},
  };
  for (const auto& dir : dirs) {
    if (auto created = sys::create_dirs(dir.path.string(), 0700); !created) {
      return setup_failure(dir.failure + created.error());
    }
  }
  return {};
}

// The address server.json names, when it reads, parses and normalises; a file that
// exists but cannot be read as text is an error.
Result<std::optional<std::string>> api_base_from_server_json(const fs::path& config_path) {
  struct stat metadata{};
  if (::stat(config_path.c_str(), &metadata) != 0) return std::optional<std::string>();
  auto text = remote::read_server_json(config_path);
  if (!text) return setup_failure(text.error());
  // Too large to read counts as a file that does not parse.
  if (!*text) return std::optional<std::string>();
  auto config = remote::parse_server_config(**text);
  if (!config) return std::optional<std::string>();
  auto api_base = normalize_api_base(config->api_base);
  if (!api_base) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*api_base));
}

// HARLUNE_API_BASE when set and not blank, else server.json's address moved to the
// local default when a packaged engine can serve it, else the local default.
Result<std::string> resolve_api_base(const fs::path& config_path) {
  if (auto from_env = sys::env_unicode("HARLUNE_API_BASE")) {
    const std::string_view trimmed = trim_unicode_white_space(*from_env);
    if (!trimmed.empty()) {
      auto api_base = normalize_api_base(trimmed);
      if (!api_base) return setup_failure(api_base.error());
      return api_base;
    }
  }
  auto stored = api_base_from_server_json(config_path);
  if (!stored) return std::move(stored).take_error();
  const std::string api_base = stored->value_or(std::string(kDefaultApiBase));
  if (remote::find_packaged_sidecar() && !remote::is_local_api_base(api_base)) {
    (void)remote::write_server_json(config_path, kDefaultApiBase, remote::read_instance_token(config_path));
    print_stderr_line("harlune-desktop: migrated api_base " + remote::redact_address(api_base) + " → " +
                      std::string(kDefaultApiBase) + " (bundled sidecar)");
    return std::string(kDefaultApiBase);
  }
  return api_base;
}

Result<std::string> resolve_instance_token(const fs::path& config_path, const std::string& api_base) {
  std::string token = remote::read_instance_token(config_path);
  if (!token.empty()) return token;
  auto fresh = new_instance_token();
  if (!fresh) return setup_failure("create instance token: " + fresh.error());
  if (auto written = remote::write_server_json(config_path, api_base, *fresh); !written) {
    return setup_failure(written.error());
  }
  return std::move(*fresh);
}

Result<void> subscribe_deep_links(const platform::App& app, std::shared_ptr<remote::RemoteState> state) {
  auto listener = std::make_shared<remote::DeepLinkListenerData>(
      remote::DeepLinkListenerData{.actions = deep_link_window_actions(app), .state = std::move(state)});
  auto subscribed = app.listen(std::string(platform::deep_link_event),
                               [deep_link_listener = remote::deep_link_listener(std::move(listener))](
                                   const platform::Event& event) { deep_link_listener(event.payload_json); });
  if (!subscribed) return std::move(subscribed).take_error();
  return {};
}

Result<void> open_boot_window(const platform::App& app) {
  if (main_webview_window(app)) return {};
  auto built = new_main_window_builder(app, platform::WebviewUrl::app("index.html"))
                   .initialization_script(host_bridge_script())
                   .build();
  if (!built) return fail("create splash failed: " + built.error());
  return {};
}

}  // namespace

Result<void> setup_app(platform::App& app) {
  print_stderr_line("harlune-desktop: setup begin");
  const std::string app_version = app.package_info().version;
  const fs::path data_dir = app_data_dir(app);
  if (auto created = create_app_dirs(data_dir); !created) return created;
  const fs::path config_path = data_dir / "server.json";

  auto api_base = resolve_api_base(config_path);
  if (!api_base) return std::move(api_base).take_error();
  auto token = resolve_instance_token(config_path, *api_base);
  if (!token) return std::move(token).take_error();

  (void)app.manage(std::make_shared<remote::RemoteState>(remote::RemoteStateInit{
      .api_base = std::move(*api_base),
      .instance_token = std::move(*token),
      .logs_dir = data_dir / "logs",
      .config_path = config_path,
      .app_version = app_version,
  }));
  // A state managed before this setup stays; everyone works on that one.
  std::shared_ptr<remote::RemoteState> state = app.state<remote::RemoteState>();
  // A link that started the app is delivered once this subscription is made, and
  // waits for the automatic connect, under way from here.
  auto auto_connect = state->connects->begin();
  if (auto subscribed = subscribe_deep_links(app, state); !subscribed) {
    return setup_failure(subscribed.error());
  }

  if (auto opened = open_boot_window(app); !opened) return opened;
  print_stderr_line("harlune-desktop: splash opened");

  std::thread(auto_connect_worker, app, std::move(state), std::move(auto_connect)).detach();
  return {};
}

void auto_connect_worker(platform::App app, std::shared_ptr<remote::RemoteState> state,
                         remote::ConnectActivity::Ticket auto_connect) {
  std::this_thread::sleep_for(kAutoConnectPause);
  auto info = remote::connect_engine(*state);
  if (info) {
    print_stderr_line("harlune-desktop: auto-connect ok → " + remote::redact_address(info->api_base));
    (void)app.run_on_main_thread([app, url = info->api_base] { open_remote_webui_on_main(app, url); });
    // After the Web UI's navigation is queued, so a waiting sign-in's comes later.
    auto_connect.finish();
    return;
  }
  print_stderr_line("harlune-desktop: auto-connect failed: " + info.error());
  auto_connect.finish(info.error());
  // An event sent before the boot page listens would be lost, and the page would
  // show "Connecting…" for good.
  (void)app.wait_for_page_listener("boot-error", kBootPageListenLimit);
  (void)emit_boot_error(app, info.error());
}

void open_remote_webui_on_main(const platform::App& app, const std::string& url) {
  if (auto opened = open_remote_webui(app, url); !opened) {
    print_stderr_line("harlune-desktop: open_remote_webui failed: " + opened.error());
    (void)emit_boot_error(app, opened.error());
  }
}

Result<void> emit_boot_error(const platform::App& app, std::string message) {
  return app.emit("boot-error", json_string(message));
}

}  // namespace harlune
