#pragma once
// The resolved command access data: which windows and page origins may invoke
// which commands, and the URLs the system opener may be asked to open.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "config/glob.hpp"
#include "config/remote_origin_pattern.hpp"
#include "url/url.hpp"

namespace harlune::config {

// Where an invoke comes from: a page the application serves itself (Local), or
// any other page, with its current URL (Remote).
class InvokeOrigin {
 public:
  static InvokeOrigin local() { return InvokeOrigin(std::nullopt); }
  static InvokeOrigin remote(url::Url page_url) { return InvokeOrigin(std::move(page_url)); }

  bool is_local() const { return !page_url_; }
  // The calling page's URL; null for a Local invoke.
  const url::Url* remote_url() const { return page_url_ ? &*page_url_ : nullptr; }

 private:
  explicit InvokeOrigin(std::optional<url::Url> page_url) : page_url_(std::move(page_url)) {}
  std::optional<url::Url> page_url_;
};

// The origin side of a grant: Local, or Remote with the pattern a page URL must match.
class GrantOrigin {
 public:
  static GrantOrigin local() { return GrantOrigin(nullptr); }
  // Patterns are compiled once and shared by every grant that names them.
  static GrantOrigin remote(std::shared_ptr<const RemoteOriginPattern> pattern) {
    return GrantOrigin(std::move(pattern));
  }

  bool is_local() const { return !pattern_; }
  const RemoteOriginPattern* remote_pattern() const { return pattern_.get(); }
  bool admits(const InvokeOrigin& origin) const;

 private:
  explicit GrantOrigin(std::shared_ptr<const RemoteOriginPattern> pattern) : pattern_(std::move(pattern)) {}
  std::shared_ptr<const RemoteOriginPattern> pattern_;
};

// Key of a scope in CommandCapability::command_scopes.
using ScopeId = std::uint64_t;

// A scope that entries name by its ScopeId: the values it admits and those it refuses,
// in the form the command that reads it expects.
struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

// One resolved entry of one command.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<Glob> window_globs;
  std::vector<Glob> webview_globs;
  std::optional<ScopeId> scope_id;  // none in the built-in table
};

// Exact command name → its entries in table order; byte-ordered, looked up by string_view.
using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The URLs the system opener may open: a URL is admitted when an `allow` glob
// matches its serialisation and no `deny` glob does.
struct OpenerUrlScope {
  std::vector<Glob> allow;
  std::vector<Glob> deny;
};

inline constexpr std::string_view OPENER_SCOPE_KEY = "opener";

struct CommandCapability {
  CommandGrantTable allowed_commands;
  CommandGrantTable denied_commands;
  std::map<ScopeId, CommandScope> command_scopes;  // the scopes entries name; empty in the built-in table
  std::map<std::string, OpenerUrlScope, std::less<>> global_scopes;  // plugin name → its scope
  // The application carries its own manifest (AppPermissionManifest), so its host
  // commands, like the platform's, pass the gate only with a grant.
  bool has_app_manifest = false;
};

// One named permission of the application's own manifest.
struct HostPermission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

// The application's own permission manifest, filed beside the platform's
// permission catalogue under KEY.
struct AppPermissionManifest {
  static constexpr std::string_view KEY = "__app-acl__";
  std::map<std::string, HostPermission, std::less<>> permissions;
};

}  // namespace harlune::config
