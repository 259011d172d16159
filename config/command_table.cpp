/*
 * Builds the built-in access table from compact groups of blank-separated command names. Each name
 * becomes a full command key, and the six main-window entries are copied under it once or twice.
 * Those entries are built once, so every command shares their compiled origin patterns. The same
 * host command list also fills the application's manifest, and a static_assert checks the entry
 * counts at compile time.
 */
#include "config/command_table.hpp"

#include <array>

#include "build_settings.hpp"
#include "config/builtin_value.hpp"

namespace harlune::config {
namespace {

// Granted commands by plugin ("" for the host commands), names separated by
// blanks. `entries` is 6, or 12 where the six entries are listed twice over.
struct CommandGroup {
  std::string_view plugin;
  std::string_view commands;
  int entries;
};

// The adjacent literals are joined with no separator, so each piece must keep its trailing blank;
// without it, two names would fuse into one.
constexpr std::string_view host_commands =
    "connect_server get_server_info set_api_base open_in_browser host_get_runtime_info host_reconnect "
    "host_pick_folder host_open_logs host_get_diagnostics host_export_diagnostics host_open_login "
    "host_set_native_chrome_sidebar_open host_set_native_chrome_dark";

// "window" appears in two groups with different entry counts; a name in both would be caught as a
// duplicate when the table is built.
constexpr CommandGroup command_groups[] = {
    {"", host_commands, 6},
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
     "framework_version",
     6},
    {"deep-link", "get_current", 6},
    {"dialog", "message open save", 6},
    {"event", "emit emit_to listen unlisten", 12},
    {"image", "from_bytes from_path new rgba size", 6},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     6},
    {"opener", "open_url reveal_item_in_dir", 6},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory", 6},
    {"resources", "close", 6},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     6},
    {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size", 12},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
     "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused "
     "is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible "
     "monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme title",
     12},
    {"window", "start_dragging toggle_maximize", 6},
};

// The table is built by copying the six entries `entries / 6` times, so a value such as 9 would
// quietly give six entries; this check rejects it at compile time.
static_assert([] {
  for (const auto& group : command_groups) {
    if (group.entries != 6 && group.entries != 12) return false;
  }
  return true;
}());

// The opener gets allow globs only; its deny list stays empty.
constexpr std::array<std::string_view, 4> opener_allowed_urls = {"mailto:*", "tel:*", "http://*", "https://*"};

template <class Visit>
void for_each_name(std::string_view names, Visit visit) {
  while (!names.empty()) {
    // For "open save", the first pass visits "open" and keeps "save". The last name has no blank,
    // so `blank` is npos, substr takes the rest and the loop ends. An empty text visits nothing.
    std::size_t blank = names.find(' ');
    visit(names.substr(0, blank));
    names = blank == std::string_view::npos ? std::string_view{} : names.substr(blank + 1);
  }
}

std::string command_name(std::string_view plugin, std::string_view command) {
  // Host commands keep their bare name, while "dialog" with "open" becomes "plugin:dialog|open".
  if (plugin.empty()) return std::string(command);
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

GrantOrigin remote_origin(std::string source_text) {
  // Each call compiles a new pattern, and the shared_ptr then lets every copy of the grant share
  // that one compilation.
  return GrantOrigin::remote(std::make_shared<const RemoteOriginPattern>(
      expect_builtin(RemoteOriginPattern::compile(std::move(source_text)), "origin pattern")));
}

// The six entries every granted command carries, in order.
std::vector<CommandGrant> main_window_grants() {
  using namespace build_settings;
  // No webview globs are given, so only a window labelled exactly "main" passes.
  const std::vector<Glob> main_only = {Glob("main")};
  // The order here is the order of the entries that resolve_command_access returns.
  const GrantOrigin origins[] = {
      GrantOrigin::local(),
      remote_origin("http://127.0.0.1:*"),
      remote_origin("http://localhost:*"),
      remote_origin(std::string("http://") + HOSTED_SERVER_ADDRESS + ":*"),
      remote_origin(std::string("https://") + HOSTED_GATEWAY_HOST),
      remote_origin(std::string("https://*.") + SERVICE_DOMAIN),
  };
  std::vector<CommandGrant> grants;
  for (const auto& origin : origins) grants.push_back(CommandGrant{origin, main_only, {}, std::nullopt});
  return grants;
}

OpenerUrlScope make_opener_url_scope() {
  OpenerUrlScope scope;
  for (auto url : opener_allowed_urls) scope.allow.emplace_back(std::string(url));
  return scope;
}

}  // namespace

AppPermissionManifest make_app_permission_manifest() {
  HostPermission allow_host{.identifier = "allow-host", .allowed_commands = {}, .denied_commands = {}};
  for_each_name(host_commands, [&](std::string_view name) { allow_host.allowed_commands.emplace_back(name); });
  AppPermissionManifest manifest;
  manifest.permissions.emplace(allow_host.identifier, std::move(allow_host));
  return manifest;
}

CommandCapability make_command_capability() {
  // Built once; every command gets copies that share the same compiled origins.
  const std::vector<CommandGrant> six = main_window_grants();
  CommandCapability capability;
  for (const auto& group : command_groups) {
    for_each_name(group.commands, [&](std::string_view name) {
      std::vector<CommandGrant> grants;
      // With 12 entries this makes two runs, so the same six entries appear twice in order.
      for (int run = 0; run < group.entries / 6; ++run) grants.insert(grants.end(), six.begin(), six.end());
      // emplace leaves an existing key untouched and reports false, which turns a repeated name
      // into a BuiltinConfigError instead of a silently dropped group.
      auto [_, added] = capability.allowed_commands.emplace(command_name(group.plugin, name), std::move(grants));
      if (!added) throw BuiltinConfigError("command \"" + command_name(group.plugin, name) + "\" is listed twice");
    });
  }
  capability.global_scopes.emplace(OPENER_SCOPE_KEY, make_opener_url_scope());
  // Marks the host commands as subject to the manifest, so they pass only with a grant.
  capability.has_app_manifest = true;
  return capability;
}

}  // namespace harlune::config
