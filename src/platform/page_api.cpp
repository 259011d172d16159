/*
 * Holds the JavaScript put into each top frame and the native helpers around it. The page-API
 * script defines the page globals and keeps invokes pending by numeric id. The relay script runs
 * in an isolated world and forwards each request to the native message handler. The two scripts
 * only meet through window events: hello, ready, request and response under the harlune-ipc
 * prefix. Native code fills the page script's labels with JSON string literals and builds the
 * small snippets that deliver events through runCallback.
 */
#include "platform/page_api.hpp"

#include "base/json.hpp"

namespace harlune::platform {

namespace {

// Requests and replies cross between the page world and the relay world as DOM
// events whose detail is a string: strings are the one thing both worlds read alike.
constexpr std::string_view kPageApi = R"JS((function () {
  "use strict";
  if (window.__HARLUNE_INTERNALS__) return;
  var WINDOW_LABEL = @WINDOW_LABEL@;
  var WEBVIEW_LABEL = @WEBVIEW_LABEL@;
  var relayReady = false;
  var waiting = [];
  var pending = new Map();
  var nextRequest = 1;
  var callbacks = new Map();
  var nextCallback = 1;

  function send(text) {
    window.dispatchEvent(new CustomEvent("harlune-ipc:request", { detail: text }));
  }
  window.addEventListener("harlune-ipc:ready", function () {
    if (relayReady) return;
    relayReady = true;
    waiting.splice(0).forEach(send);
  });
  window.addEventListener("harlune-ipc:response", function (event) {
    if (typeof event.detail !== "string") return;
    var reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    var entry = pending.get(reply.id);
    if (!entry) return;
    pending.delete(reply.id);
    if (!reply.ok) { entry.reject(reply.error); return; }
    try { entry.resolve(JSON.parse(reply.value)); } catch (e) { entry.reject("invalid reply: " + e.message); }
  });

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify({ id: nextRequest, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject("arguments of " + cmd + " are not JSON: " + e.message);
        return;
      }
      pending.set(nextRequest++, { resolve: resolve, reject: reject });
      if (relayReady) send(text); else waiting.push(text);
    });
  }
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(value); } catch (e) { console.error(e); }
  }

  var internals = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    windowLabel: WINDOW_LABEL,
    webviewLabel: WEBVIEW_LABEL
  });
  Object.defineProperty(window, "__HARLUNE_INTERNALS__", { value: internals });

  function listen(event, handler) {
    var callback = transformCallback(handler);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: callback })
      .then(function (eventId) {
        return function unlisten() {
          unregisterCallback(callback);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId }).catch(function () {});
        };
      }, function (error) {
        unregisterCallback(callback);
        throw error;
      });
  }
  function once(event, handler) {
    var fired = false;
    var stop = null;
    return listen(event, function (message) {
      if (fired) return;
      fired = true;
      if (stop) stop();
      handler(message);
    }).then(function (unlisten) {
      stop = unlisten;
      if (fired) unlisten();
      return unlisten;
    });
  }
  var currentWindow = Object.freeze({
    label: WINDOW_LABEL,
    startDragging: function () { return invoke("plugin:window|start_dragging", { label: WINDOW_LABEL }); }
  });

  Object.defineProperty(window, "__HARLUNE__", { value: Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({
      listen: listen,
      once: once,
      unlisten: function (event, eventId) { return invoke("plugin:event|unlisten", { event: event, eventId: eventId }); },
      emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        var named = typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
        return invoke("plugin:event|emit_to", { target: named, event: event, payload: payload });
      }
    }),
    window: Object.freeze({ getCurrentWindow: function () { return currentWindow; } }),
    opener: Object.freeze({
      openUrl: function (url) { return invoke("plugin:opener|open_url", { url: url }); }
    }),
    dialog: Object.freeze({
      open: function (options) { return invoke("plugin:dialog|open", { options: options || {} }); },
      save: function (options) { return invoke("plugin:dialog|save", { options: options || {} }); },
      message: function (message, options) {
        return invoke("plugin:dialog|message", Object.assign({ message: String(message) }, options || {}));
      }
    }),
    deepLink: Object.freeze({
      getCurrent: function () { return invoke("plugin:deep-link|get_current"); },
      onOpenUrl: function (handler) {
        return listen("deep-link://new-url", function (message) { handler(message.payload); });
      }
    })
  }) });

  window.dispatchEvent(new Event("harlune-ipc:hello"));
})();
)JS";

// The relay does nothing when the message handler is not visible in its world. It announces ready
// once at start and again on every hello, so the page script learns of the relay whichever of the
// two runs first; the page side ignores any ready after the first. A request without a numeric id
// and a string cmd is dropped with no reply, and its promise stays pending. Each reply carries the
// request's id back, and the page uses it to find and settle that promise.
constexpr std::string_view kRelay = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers["harlune-ipc"];
  if (!handler) return;
  function announce() { window.dispatchEvent(new Event("harlune-ipc:ready")); }
  window.addEventListener("harlune-ipc:request", function (event) {
    if (typeof event.detail !== "string") return;
    var request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (!request || typeof request.id !== "number" || typeof request.cmd !== "string") return;
    function respond(reply) {
      reply.id = request.id;
      window.dispatchEvent(new CustomEvent("harlune-ipc:response", { detail: JSON.stringify(reply) }));
    }
    // The location is read here, in this world, where the page cannot change what it says.
    var message = JSON.stringify({ cmd: request.cmd, args: request.args, url: location.href });
    handler.postMessage(message).then(function (value) {
      respond({ ok: true, value: value });
    }, function (error) {
      respond({ ok: false, error: error && error.message !== undefined ? String(error.message) : String(error) });
    });
  });
  window.addEventListener("harlune-ipc:hello", announce);
  announce();
})();
)JS";

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop always ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string app_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(app_url_base) + std::string(path);
}

// The script returns at once when __HARLUNE_INTERNALS__ already exists, so running it twice in a
// frame keeps the first copy. Both globals are defined as non-writable properties holding frozen
// objects. Invokes made before the relay's ready are queued and sent in order when it arrives.
// Arguments that JSON.stringify rejects reject the promise without sending anything.
std::string page_api_script(std::string_view window_label, std::string_view webview_label) {
  std::string script(kPageApi);
  // Each label goes in as a JSON string literal, so a quote or backslash in a label stays inside
  // the string: a"b becomes "a\"b".
  replace_all(script, "@WINDOW_LABEL@", json_string(window_label));
  replace_all(script, "@WEBVIEW_LABEL@", json_string(webview_label));
  return script;
}

std::string_view relay_script() { return kRelay; }

std::string event_delivery_script(std::int64_t callback, std::string_view event, EventId listener,
                                  std::string_view payload_json) {
  // The snippet does nothing where the page API is missing. runCallback ignores ids that were
  // unregistered and removes a once-callback after its first call. The payload text travels as a
  // JSON string literal and is parsed in the page; the ids are written as decimal numbers.
  return "(function(){var h=window.__HARLUNE_INTERNALS__;if(h)h.runCallback(" + std::to_string(callback) +
         ",{event:" + json_string(event) + ",id:" + std::to_string(listener) +
         ",payload:JSON.parse(" + json_string(payload_json) + ")});})();";
}

}  // namespace harlune::platform
