// Invokes from pages: the handler sits in an isolated script world that only our
// top-frame relay can reach, so the location it reports is the calling frame's own.

#include "platform/gtk/gtk_core.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform::gtk {

namespace {

// Wraps one source as a user script run at document start, in the named script world when `world`
// is non-null and in the page's own world otherwise. The manager takes its own reference, so the
// local one is dropped right after adding.
void add_script(WebKitUserContentManager* content, const std::string& source, bool main_frame_only,
                const char* world) {
  const auto frames = main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                             world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                   nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Returning TRUE tells WebKit the message is taken and its reply will be answered, possibly later,
// through `reply`.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->core->on_invoke_message(*record, message, reply);
  return TRUE;
}

}  // namespace

WebKitUserContentManager* GtkCore::make_content_manager(WindowRecord& record) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(ipc_handler_name);
  const std::string world(relay_world_name);
  // The handler is registered in the relay world only, so page scripts in the default world cannot
  // post to it directly; only scripts injected into that world can.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world.c_str());
  const std::string signal = "script-message-with-reply-received::" + handler;
  // The signal's detail is the handler name, and `&record` is the callback data, so the record
  // must outlive the content manager.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &record);

  // The relay goes into the top frame inside the relay world; the page API below goes into the top
  // frame's ordinary world, keyed by the window's label.
  add_script(content, std::string(relay_script()), true, world.c_str());
  add_script(content, page_api_script(record.label, record.label), true, nullptr);
  for (const auto& script : record.settings.initialization_scripts) {
    add_script(content, script.source, script.main_frame_only, nullptr);
  }
  return content;
}

// `request` stays discarded when the message is not a string or the text does not parse, since
// parse is called with exceptions off; either case fails the check below.
void GtkCore::on_invoke_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply) {
  Json request = Json::value_t::discarded;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    request = Json::parse(text, nullptr, false);
    g_free(text);
  }
  const bool well_formed = request.is_object() && request.contains("cmd") && request["cmd"].is_string() &&
                           request.contains("url") && request["url"].is_string();
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "malformed invoke message");
    return;
  }
  // Ids only grow, so a stale answer cannot match a newer reply; the reply and its JS context are
  // referenced here and released in finish_reply.
  const std::uint64_t id = next_reply_++;
  replies_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};

  // A weak pointer lets a responder that outlives the core do nothing; a live one hands the answer
  // to the main thread before touching `replies_`.
  std::weak_ptr<AppCore> weak = weak_from_this();
  const std::string command = request["cmd"].get<std::string>();
  Responder responder(command, [weak, id](Reply answer) {
    auto self = weak.lock();
    if (!self) return;
    (void)self->run_on_main([self, id, answer = std::move(answer)] {
      static_cast<GtkCore&>(*self).finish_reply(id, answer);
    });
  });
  // A missing or null "args" becomes an empty object.
  Json args = request.contains("args") && !request["args"].is_null() ? std::move(request["args"]) : Json::object();
  handle_invoke(record.label, command, std::move(args), request["url"].get<std::string>(), std::move(responder));
}

void GtkCore::finish_reply(std::uint64_t id, const Reply& answer) {
  // An unknown id, for instance one already answered, is ignored.
  const auto found = replies_.find(id);
  if (found == replies_.end()) return;
  auto [reply, context] = found->second;
  // The entry is erased before replying, so a second answer for the same id finds nothing.
  replies_.erase(found);
  if (answer.ok) {
    // The value goes as JSON text; the page parses it, which keeps the key order.
    JSCValue* value = jsc_value_new_string(context, answer.text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace harlune::platform::gtk
