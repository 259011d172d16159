#include "config/command_access.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "config/command_table.hpp"

namespace harlune::config {
namespace {

const CommandCapability& capability() {
  static const CommandCapability built = make_command_capability();
  return built;
}

InvokeOrigin remote_page(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return InvokeOrigin::remote(std::move(parsed).value());
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct AccessCase {
  std::string what;
  std::string window;
  std::optional<std::string> page_url;  // nullopt: a page the application serves itself
  std::optional<std::string> command;   // nullopt: every command of the table
  bool admitted;
};

TEST(CommandAccess, MatrixOfWindowsOriginsAndCommands) {
  const std::string server = build_settings::HOSTED_SERVER_ADDRESS;
  const std::string gateway = build_settings::HOSTED_GATEWAY_HOST;
  const std::string domain = build_settings::SERVICE_DOMAIN;
  const auto every = std::nullopt;
  const auto local = std::nullopt;
  const std::vector<AccessCase> cases = {
      {"boot page", "main", local, every, true},
      {"loopback http with port", "main", "http://127.0.0.1:8766/", every, true},
      {"loopback http without port", "main", "http://127.0.0.1/", every, true},
      {"localhost with path, query, fragment", "main", "http://localhost:1/a/b?q=1&r#frag", every, true},
      {"localhost high port", "main", "http://localhost:65535/webui/", "host_get_runtime_info", true},
      {"loopback https", "main", "https://127.0.0.1:8766/", every, false},
      {"localhost https", "main", "https://localhost/", every, false},
      {"IPv6 loopback", "main", "http://[::1]:8766/", every, false},
      {"local network host", "main", "http://192.168.1.5:8766/", every, false},
      {"hosted server http any port", "main", "http://" + server + ":4000/chat?x=1", every, true},
      {"hosted server http no port", "main", "http://" + server + "/", "connect_server", true},
      {"hosted server https", "main", "https://" + server + "/", every, false},
      {"hosted gateway https", "main", "https://" + gateway + "/", every, true},
      {"hosted gateway :443 spelled out", "main", "HTTPS://" + upper(gateway) + ":443/x", every, true},
      {"hosted gateway other port", "main", "https://" + gateway + ":8443/", every, false},
      {"hosted gateway http", "main", "http://" + gateway + "/", every, false},
      {"service subdomain", "main", "https://app." + domain + "/", every, true},
      {"service deep subdomain", "main", "https://a.b.c." + domain + "/p?q#f", every, true},
      {"service domain itself", "main", "https://" + domain + "/", every, false},
      {"look-alike domain", "main", "https://evil" + domain + "/", every, false},
      {"look-alike suffix", "main", "https://app." + domain + ".attacker.test/", every, false},
      {"service subdomain http", "main", "http://app." + domain + "/", every, false},
      {"service subdomain other port", "main", "https://app." + domain + ":8443/", every, false},
      {"window main2", "main2", local, every, false},
      {"window Main", "Main", local, every, false},
      {"empty window label", "", local, every, false},
      {"window main2 on loopback", "main2", "http://127.0.0.1:8766/", every, false},
      {"exact command name", "main", local, "plugin:window|start_dragging", true},
      {"command in upper case", "main", local, "PLUGIN:WINDOW|START_DRAGGING", false},
      {"command in mixed case", "main", local, "plugin:window|Start_Dragging", false},
      {"host command in other case", "main", local, "Connect_Server", false},
      {"window close", "main", local, "plugin:window|close", false},
      {"window set_title", "main", local, "plugin:window|set_title", false},
      {"opener open_path", "main", local, "plugin:opener|open_path", false},
      {"create webview window", "main", local, "plugin:webview|create_webview_window", false},
      {"dialog confirm", "main", "http://127.0.0.1:8766/", "plugin:dialog|confirm", false},
      {"dialog message", "main", "http://127.0.0.1:8766/", "plugin:dialog|message", true},
      {"channel data from boot page", "main", local, std::string(CHANNEL_DATA_FETCH_COMMAND), true},
      {"channel data from foreign page", "main", "http://192.168.1.5/", std::string(CHANNEL_DATA_FETCH_COMMAND), true},
      {"channel data from other window", "other", "https://127.0.0.1/", std::string(CHANNEL_DATA_FETCH_COMMAND), true},
  };

  ASSERT_FALSE(capability().allowed_commands.empty());
  for (const auto& c : cases) {
    const InvokeOrigin origin = c.page_url ? remote_page(*c.page_url) : InvokeOrigin::local();
    auto check = [&](const std::string& command) {
      EXPECT_EQ(admit_invoke(capability(), command, c.window, c.window, origin).has_value(), c.admitted)
          << c.what << ": " << command << " from window \"" << c.window << "\" on "
          << c.page_url.value_or("a local page");
    };
    if (c.command) {
      check(*c.command);
    } else {
      for (const auto& [command, _] : capability().allowed_commands) check(command);
    }
  }
}

TEST(CommandAccess, TableCountsAndEntryOrder) {
  const std::string patterns[] = {
      "http://127.0.0.1:*",
      "http://localhost:*",
      std::string("http://") + build_settings::HOSTED_SERVER_ADDRESS + ":*",
      std::string("https://") + build_settings::HOSTED_GATEWAY_HOST,
      std::string("https://*.") + build_settings::SERVICE_DOMAIN,
  };
  std::size_t twelve = 0;
  for (const auto& [command, grants] : capability().allowed_commands) {
    ASSERT_TRUE(grants.size() == 6 || grants.size() == 12) << command;
    if (grants.size() == 12) ++twelve;
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const CommandGrant& grant = grants[i];
      const std::size_t entry = i % 6;
      ASSERT_EQ(grant.origin.is_local(), entry == 0) << command << " entry " << i;
      if (entry > 0) {
        EXPECT_EQ(grant.origin.remote_pattern()->source_text(), patterns[entry - 1]) << command;
      }
      ASSERT_EQ(grant.window_globs.size(), 1u) << command;
      EXPECT_EQ(grant.window_globs[0].pattern(), "main") << command;
      EXPECT_TRUE(grant.webview_globs.empty()) << command;
      EXPECT_FALSE(grant.scope_id.has_value()) << command;
    }
    EXPECT_EQ(resolve_command_access(capability(), command, "main", "main", InvokeOrigin::local()).size(),
              grants.size() / 6)
        << command;
  }
  EXPECT_EQ(capability().allowed_commands.size(), 113u);
  EXPECT_EQ(twelve, 36u);
  EXPECT_TRUE(capability().denied_commands.empty());
  EXPECT_TRUE(capability().command_scopes.empty());
  EXPECT_TRUE(capability().has_app_manifest);
  for (const char* twelve_entry_command : {"plugin:event|listen", "plugin:webview|webview_size", "plugin:window|title"}) {
    EXPECT_EQ(capability().allowed_commands.at(twelve_entry_command).size(), 12u) << twelve_entry_command;
  }
  for (const char* six_entry_command : {"host_open_login", "plugin:window|start_dragging", "plugin:menu|text"}) {
    EXPECT_EQ(capability().allowed_commands.at(six_entry_command).size(), 6u) << six_entry_command;
  }
}

// Every granted command by its exact name, with its number of entries: a name that
// is misspelt, missing or extra in the table fails here.
TEST(CommandAccess, EveryGrantedCommandByNameWithItsEntryCount) {
  const std::map<std::string, std::size_t> expected = {
      {"connect_server", 6},
      {"get_server_info", 6},
      {"set_api_base", 6},
      {"open_in_browser", 6},
      {"host_get_runtime_info", 6},
      {"host_reconnect", 6},
      {"host_pick_folder", 6},
      {"host_open_logs", 6},
      {"host_get_diagnostics", 6},
      {"host_export_diagnostics", 6},
      {"host_open_login", 6},
      {"host_set_native_chrome_sidebar_open", 6},
      {"host_set_native_chrome_dark", 6},
      {"plugin:app|bundle_type", 6},
      {"plugin:app|identifier", 6},
      {"plugin:app|name", 6},
      {"plugin:app|register_listener", 6},
      {"plugin:app|remove_listener", 6},
      {"plugin:app|supports_multiple_windows", 6},
      {"plugin:app|version", 6},
      {"plugin:app|framework_version", 6},
      {"plugin:deep-link|get_current", 6},
      {"plugin:dialog|message", 6},
      {"plugin:dialog|open", 6},
      {"plugin:dialog|save", 6},
      {"plugin:event|emit", 12},
      {"plugin:event|emit_to", 12},
      {"plugin:event|listen", 12},
      {"plugin:event|unlisten", 12},
      {"plugin:image|from_bytes", 6},
      {"plugin:image|from_path", 6},
      {"plugin:image|new", 6},
      {"plugin:image|rgba", 6},
      {"plugin:image|size", 6},
      {"plugin:menu|append", 6},
      {"plugin:menu|create_default", 6},
      {"plugin:menu|get", 6},
      {"plugin:menu|insert", 6},
      {"plugin:menu|is_checked", 6},
      {"plugin:menu|is_enabled", 6},
      {"plugin:menu|items", 6},
      {"plugin:menu|new", 6},
      {"plugin:menu|popup", 6},
      {"plugin:menu|prepend", 6},
      {"plugin:menu|remove", 6},
      {"plugin:menu|remove_at", 6},
      {"plugin:menu|set_accelerator", 6},
      {"plugin:menu|set_as_app_menu", 6},
      {"plugin:menu|set_as_help_menu_for_nsapp", 6},
      {"plugin:menu|set_as_window_menu", 6},
      {"plugin:menu|set_as_windows_menu_for_nsapp", 6},
      {"plugin:menu|set_checked", 6},
      {"plugin:menu|set_enabled", 6},
      {"plugin:menu|set_icon", 6},
      {"plugin:menu|set_text", 6},
      {"plugin:menu|text", 6},
      {"plugin:opener|open_url", 6},
      {"plugin:opener|reveal_item_in_dir", 6},
      {"plugin:path|basename", 6},
      {"plugin:path|dirname", 6},
      {"plugin:path|extname", 6},
      {"plugin:path|is_absolute", 6},
      {"plugin:path|join", 6},
      {"plugin:path|normalize", 6},
      {"plugin:path|resolve", 6},
      {"plugin:path|resolve_directory", 6},
      {"plugin:resources|close", 6},
      {"plugin:tray|get_by_id", 6},
      {"plugin:tray|new", 6},
      {"plugin:tray|remove_by_id", 6},
      {"plugin:tray|set_icon", 6},
      {"plugin:tray|set_icon_as_template", 6},
      {"plugin:tray|set_icon_with_as_template", 6},
      {"plugin:tray|set_menu", 6},
      {"plugin:tray|set_show_menu_on_left_click", 6},
      {"plugin:tray|set_temp_dir_path", 6},
      {"plugin:tray|set_title", 6},
      {"plugin:tray|set_tooltip", 6},
      {"plugin:tray|set_visible", 6},
      {"plugin:webview|get_all_webviews", 12},
      {"plugin:webview|internal_toggle_devtools", 12},
      {"plugin:webview|webview_position", 12},
      {"plugin:webview|webview_size", 12},
      {"plugin:window|activity_name", 12},
      {"plugin:window|available_monitors", 12},
      {"plugin:window|current_monitor", 12},
      {"plugin:window|cursor_position", 12},
      {"plugin:window|get_all_windows", 12},
      {"plugin:window|inner_position", 12},
      {"plugin:window|inner_size", 12},
      {"plugin:window|internal_toggle_maximize", 12},
      {"plugin:window|is_always_on_top", 12},
      {"plugin:window|is_closable", 12},
      {"plugin:window|is_decorated", 12},
      {"plugin:window|is_enabled", 12},
      {"plugin:window|is_focused", 12},
      {"plugin:window|is_fullscreen", 12},
      {"plugin:window|is_maximizable", 12},
      {"plugin:window|is_maximized", 12},
      {"plugin:window|is_minimizable", 12},
      {"plugin:window|is_minimized", 12},
      {"plugin:window|is_resizable", 12},
      {"plugin:window|is_visible", 12},
      {"plugin:window|monitor_from_point", 12},
      {"plugin:window|outer_position", 12},
      {"plugin:window|outer_size", 12},
      {"plugin:window|primary_monitor", 12},
      {"plugin:window|scale_factor", 12},
      {"plugin:window|scene_identifier", 12},
      {"plugin:window|theme", 12},
      {"plugin:window|title", 12},
      {"plugin:window|start_dragging", 6},
      {"plugin:window|toggle_maximize", 6},
  };
  std::map<std::string, std::size_t> actual;
  for (const auto& [command, grants] : capability().allowed_commands) actual[command] = grants.size();
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(expected.size(), 113u);
}

TEST(CommandAccess, ResolveReturnsTheMatchingEntriesInTableOrder) {
  const auto& grants = capability().allowed_commands.at("plugin:event|listen");
  auto from_loopback = resolve_command_access(capability(), "plugin:event|listen", "main", "main",
                                              remote_page("http://127.0.0.1:9/"));
  ASSERT_EQ(from_loopback.size(), 2u);
  EXPECT_EQ(from_loopback[0], &grants[1]);
  EXPECT_EQ(from_loopback[1], &grants[7]);

  auto from_local = resolve_command_access(capability(), "host_reconnect", "main", "main", InvokeOrigin::local());
  ASSERT_EQ(from_local.size(), 1u);
  EXPECT_TRUE(from_local[0]->origin.is_local());
}

TEST(CommandAccess, APageWhoseAddressDoesNotParseGetsOnlyTheChannelDataFetch) {
  const auto fetch = admit_invoke(capability(), CHANNEL_DATA_FETCH_COMMAND, "main", "main", std::nullopt);
  ASSERT_TRUE(fetch.has_value());
  EXPECT_TRUE(fetch->empty()) << "the fetch passes without a grant";
  EXPECT_FALSE(admit_invoke(capability(), "get_server_info", "main", "main", std::nullopt).has_value());
}

// The rule's own steps, on a table small enough to show them: a denied command
// loses its grants, and a webview glob admits where the window glob does not.
TEST(CommandAccess, DeniedCommandsAndWebviewGlobs) {
  CommandCapability table;
  CommandGrant grant{GrantOrigin::local(), {Glob("main")}, {Glob("panel-*")}, std::nullopt};
  table.allowed_commands["run"] = {grant};
  table.allowed_commands["blocked"] = {grant};
  table.denied_commands["blocked"] = {grant};

  struct Case {
    std::string command, window, webview;
    bool admitted;
  } cases[] = {
      {"run", "main", "main", true},
      {"run", "other", "panel-1", true},
      {"run", "other", "panel", false},
      {"run", "other", "side", false},
      {"blocked", "main", "main", false},
      {"missing", "main", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admit_invoke(table, c.command, c.window, c.webview, InvokeOrigin::local()).has_value(), c.admitted)
        << c.command << " window " << c.window << " webview " << c.webview;
  }
}

TEST(OpenerScope, AdmitsExactlyTheFourSchemes) {
  const OpenerUrlScope& scope = capability().global_scopes.at(std::string(OPENER_SCOPE_KEY));
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+49301234567", true},
      {"http://example.com/path?q=1", true},
      {"https://example.com", true},
      {"HTTPS://EXAMPLE.COM/X", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/file", false},
      {"data:text/html,hi", false},
      {"x-http://example.com/", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(scope, c.url), c.allowed) << c.url;
}

TEST(OpenerScope, DenyWinsOverAllow) {
  OpenerUrlScope scope{{Glob("https://*")}, {Glob("https://blocked.example/*")}};
  EXPECT_TRUE(opener_url_allowed(scope, "https://open.example/"));
  EXPECT_FALSE(opener_url_allowed(scope, "https://blocked.example/page"));
  EXPECT_FALSE(opener_url_allowed(scope, "HTTPS://BLOCKED.EXAMPLE"));
}

}  // namespace
}  // namespace harlune::config
