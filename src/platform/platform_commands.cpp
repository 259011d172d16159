// The platform's own commands ("plugin:<name>|<command>"), reached only through the gate.

#include <array>
#include <map>

#include "platform/app_core.hpp"
#include "url/url.hpp"

namespace harlune::platform {

namespace {

// Plugins whose command names the access rule knows; what is not implemented here
// answers "not supported" rather than "not found".
constexpr std::array<std::string_view, 12> kKnownPlugins{
    "app", "deep-link", "dialog", "event", "image", "menu", "opener", "path", "resources", "tray", "webview", "window"};

using Handler = void (*)(AppCore& core, const Invocation& invocation);

// Returns the member only when `object` is an object, has `key`, and its value is not JSON null,
// so a null member counts the same as an absent one; every caller tests the pointer before reading
// through it.
const Json* optional_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// A missing or null "payload" becomes the literal text "null", so emit always hands the core JSON
// text.
std::string payload_text(const Invocation& invocation) {
  const Json* payload = optional_member(invocation.args(), "payload");
  return payload ? to_json_text(*payload) : "null";
}

// Success resolves with JSON null; failure rejects with the error's text.
void answer(const Invocation& invocation, const Result<void>& result) {
  if (result) {
    invocation.resolve("null");
  } else {
    invocation.reject(result.error());
  }
}

// "event", the target and the numeric "handler" are checked in that order, and the first failure
// rejects; the listener id the core returns is resolved as its decimal text.
void event_listen(AppCore& core, const Invocation& invocation) {
  auto event = invocation.string_arg("event");
  if (!event) return invocation.reject(event.error());
  // The listener hears what reaches its own page; the target is checked, not used.
  if (auto target = event_target_arg(invocation.args(), invocation.command()); !target) {
    return invocation.reject(target.error());
  }
  auto handler = id_arg(invocation.args(), "handler", invocation.command());
  if (!handler) return invocation.reject(handler.error());
  // The listener is registered under the calling webview's label, with "handler" widened to a
  // signed 64-bit id.
  auto id = core.listen_from_page(invocation.webview_label(), std::move(*event), static_cast<std::int64_t>(*handler));
  if (!id) return invocation.reject(id.error());
  invocation.resolve(std::to_string(*id));
}

void event_unlisten(AppCore& core, const Invocation& invocation) {
  auto id = id_arg(invocation.args(), "eventId", invocation.command());
  if (!id) return invocation.reject(id.error());
  // Removal is keyed by the id and the caller's webview label, and the page is answered with null
  // without consulting what remove did.
  core.events().remove(static_cast<EventId>(*id), invocation.webview_label());
  invocation.resolve("null");
}

void event_emit(AppCore& core, const Invocation& invocation) {
  auto event = invocation.string_arg("event");
  if (!event) return invocation.reject(event.error());
  // Plain emit passes no target label; emit_to below is the only command that passes one.
  answer(invocation, core.emit(*event, payload_text(invocation), std::nullopt, AppCore::EventSource::Page));
}

void event_emit_to(AppCore& core, const Invocation& invocation) {
  auto event = invocation.string_arg("event");
  if (!event) return invocation.reject(event.error());
  auto target = event_target_arg(invocation.args(), invocation.command());
  if (!target) return invocation.reject(target.error());
  // A target without a label passes nullopt, which makes emit_to behave like plain emit.
  const auto label = target->label ? std::optional<std::string_view>(*target->label) : std::nullopt;
  answer(invocation, core.emit(*event, payload_text(invocation), label, AppCore::EventSource::Page));
}

// The window named by `label`, else the caller's own.
void window_start_dragging(AppCore& core, const Invocation& invocation) {
  std::string label = invocation.window_label();
  // Only a present, non-null "label" is read: {"label": null} drags the caller's own window. A
  // non-string label is rejected by string_arg, and a label naming no existing window is rejected
  // before any drag starts.
  if (optional_member(invocation.args(), "label") != nullptr) {
    auto named = invocation.string_arg("label");
    if (!named) return invocation.reject(named.error());
    if (!core.has_window(*named)) {
      return invocation.reject(arg_error("label", invocation.command(), "no window is labelled " + *named).message);
    }
    label = std::move(*named);
  }
  answer(invocation, core.start_dragging(label));
}

// This command and the two below resolve a package field from the settings, encoded as a JSON
// string.
void app_name(AppCore& core, const Invocation& invocation) {
  invocation.resolve(json_string(core.settings().package.name));
}

void app_version(AppCore& core, const Invocation& invocation) {
  invocation.resolve(json_string(core.settings().package.version));
}

void app_identifier(AppCore& core, const Invocation& invocation) {
  invocation.resolve(json_string(core.settings().package.identifier));
}

void opener_open_url(AppCore& core, const Invocation& invocation) {
  auto url = invocation.string_arg("url");
  if (!url) return invocation.reject(url.error());
  // A page never chooses the program that runs.
  if (optional_member(invocation.args(), "with") != nullptr) {
    return invocation.reject("opening with a chosen program is not supported");
  }
  // An unset predicate counts as a refusal, so no URL opens unless a scope check is configured.
  if (!core.settings().opener_url_allowed || !core.settings().opener_url_allowed(*url)) {
    return invocation.reject("Not allowed to open url " + *url);
  }
  // The handler gets the URL as the scope judged it, not the page's raw text, which
  // the desktop could read differently (a blank in front makes it a file path).
  const auto parsed = url::parse(*url);
  // A URL the predicate accepted but the parser cannot read is refused with the same message.
  if (!parsed) return invocation.reject("Not allowed to open url " + *url);
  // Starting the handler may take a moment; not on the main thread.
  core.runtime().spawn_blocking([self = core.shared_from_this(), url = parsed->href(),
                                 responder = invocation.responder()] {
    auto opened = self->open_with_default(url);
    if (opened) {
      responder.resolve("null");
    } else {
      responder.reject(opened.error());
    }
  });
}

// Options come from an "options" member when one is present, else from the arguments themselves.
// Members of the wrong type are ignored rather than rejected, so {"title": 5} leaves the title
// unset.
FileDialogRequest file_dialog_request(const Invocation& invocation, FileDialogRequest::Mode mode) {
  const Json* options = optional_member(invocation.args(), "options");
  const Json& source = options ? *options : invocation.args();
  FileDialogRequest request;
  request.mode = mode;
  request.window_label = invocation.window_label();
  if (const Json* title = optional_member(source, "title"); title && title->is_string()) {
    request.title = title->get<std::string>();
  }
  if (const Json* path = optional_member(source, "defaultPath"); path && path->is_string()) {
    request.default_path = path->get<std::string>();
  }
  // Only OpenFile reads "directory" and "multiple"; a save request keeps the default for multiple.
  // Example: {"directory": true, "multiple": true} becomes OpenFolder with multiple set.
  if (mode == FileDialogRequest::Mode::OpenFile) {
    if (const Json* directory = optional_member(source, "directory"); directory && directory->is_boolean() &&
                                                                      directory->get<bool>()) {
      request.mode = FileDialogRequest::Mode::OpenFolder;
    }
    if (const Json* multiple = optional_member(source, "multiple"); multiple && multiple->is_boolean()) {
      request.multiple = multiple->get<bool>();
    }
  }
  if (const Json* filters = optional_member(source, "filters"); filters && filters->is_array()) {
    // Each array entry yields one filter, even an entry that is not an object; such an entry gets
    // no name and no extensions. Non-string extensions are skipped.
    for (const auto& entry : *filters) {
      FileFilter filter;
      if (const Json* name = optional_member(entry, "name"); name && name->is_string()) {
        filter.name = name->get<std::string>();
      }
      if (const Json* extensions = optional_member(entry, "extensions"); extensions && extensions->is_array()) {
        for (const auto& extension : *extensions) {
          if (extension.is_string()) filter.extensions.push_back(extension.get<std::string>());
        }
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

void show_file_dialog(AppCore& core, const Invocation& invocation, FileDialogRequest::Mode mode) {
  auto request = file_dialog_request(invocation, mode);
  // `multiple` is read before the request is moved into the core, because the success callback
  // still needs it afterwards.
  const bool many = request.multiple;
  const Responder& responder = invocation.responder();
  core.ask_file_dialog(
      std::move(request),
      [responder, many](std::vector<std::string> paths) {
        // An empty list resolves null. Otherwise a multiple dialog gets the whole array and a
        // single one only the first path: ["/a", "/b"] with many false resolves "/a".
        if (paths.empty()) return responder.resolve("null");
        responder.resolve_value(many ? Json(paths) : Json(paths.front()));
      },
      [responder](const std::string& reason) { responder.reject(reason); });
}

void dialog_open(AppCore& core, const Invocation& invocation) {
  show_file_dialog(core, invocation, FileDialogRequest::Mode::OpenFile);
}

void dialog_save(AppCore& core, const Invocation& invocation) {
  show_file_dialog(core, invocation, FileDialogRequest::Mode::Save);
}

void dialog_message(AppCore& core, const Invocation& invocation) {
  auto message = invocation.string_arg("message");
  if (!message) return invocation.reject(message.error());
  MessageDialogRequest request;
  request.message = std::move(*message);
  request.window_label = invocation.window_label();
  if (const Json* title = optional_member(invocation.args(), "title"); title && title->is_string()) {
    request.title = title->get<std::string>();
  }
  if (const Json* kind = optional_member(invocation.args(), "kind"); kind && kind->is_string()) {
    const auto text = kind->get<std::string>();
    // Only "warning" and "error" change the kind; any other text keeps the request's default kind.
    if (text == "warning") request.kind = MessageDialogRequest::Kind::Warning;
    if (text == "error") request.kind = MessageDialogRequest::Kind::Error;
  }
  const Responder& responder = invocation.responder();
  // Success always resolves the JSON string "Ok", since the callback receives no choice.
  core.ask_message_dialog(
      std::move(request), [responder] { responder.resolve("\"Ok\""); },
      [responder](const std::string& reason) { responder.reject(reason); });
}

void deep_link_get_current(AppCore& core, const Invocation& invocation) {
  auto links = core.current_deep_links();
  // With no current links the reply is JSON null rather than an empty array.
  invocation.resolve_value(links ? Json(*links) : Json(nullptr));
}

struct Command {
  // Empty means the command is available without any plugin being registered.
  std::optional<Plugin::Kind> needs;  // the plugin that must be registered
  Handler handler;
};

// The table is built once, on the first call; the transparent comparator allows lookups without
// building a std::string key.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table{
      {"plugin:event|listen", {std::nullopt, event_listen}},
      {"plugin:event|unlisten", {std::nullopt, event_unlisten}},
      {"plugin:event|emit", {std::nullopt, event_emit}},
      {"plugin:event|emit_to", {std::nullopt, event_emit_to}},
      {"plugin:window|start_dragging", {std::nullopt, window_start_dragging}},
      {"plugin:app|name", {std::nullopt, app_name}},
      {"plugin:app|version", {std::nullopt, app_version}},
      {"plugin:app|identifier", {std::nullopt, app_identifier}},
      {"plugin:opener|open_url", {Plugin::Kind::Opener, opener_open_url}},
      {"plugin:dialog|open", {Plugin::Kind::Dialog, dialog_open}},
      {"plugin:dialog|save", {Plugin::Kind::Dialog, dialog_save}},
      {"plugin:dialog|message", {Plugin::Kind::Dialog, dialog_message}},
      {"plugin:deep-link|get_current", {Plugin::Kind::DeepLink, deep_link_get_current}},
  };
  return table;
}

bool known_plugin(std::string_view command) {
  const auto bar = command.find('|');
  if (bar == std::string_view::npos) return false;
  // The plugin name is the text between the seven-character "plugin:" prefix and the first '|':
  // "plugin:tray|set_icon" yields "tray", which is in kKnownPlugins.
  const auto plugin = command.substr(7, bar - 7);  // after "plugin:"
  for (const auto known : kKnownPlugins) {
    if (plugin == known) return true;
  }
  return false;
}

}  // namespace

// A command runs only when it is in the table and any plugin it needs is registered. A listed
// command whose plugin is missing falls through to "not found", because the "not supported" branch
// covers only names absent from the table. So "plugin:dialog|open" without the Dialog plugin gets
// "Command plugin:dialog|open not found", while "plugin:window|close" gets "is not supported on
// this platform".
void handle_platform_command(AppCore& core, const Invocation& invocation) {
  const auto& command = invocation.command();
  const auto found = commands().find(command);
  if (found != commands().end() && (!found->second.needs || core.plugin(*found->second.needs) != nullptr)) {
    found->second.handler(core, invocation);
    return;
  }
  if (found == commands().end() && known_plugin(command)) {
    invocation.reject("Command " + command + " is not supported on this platform");
    return;
  }
  invocation.reject("Command " + command + " not found");
}

}  // namespace harlune::platform
