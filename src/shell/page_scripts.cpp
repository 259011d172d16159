/*
 * Holds the three scripts the shell injects into pages of window `main`. The boot overlay covers
 * the page with a Connecting screen until #root renders. The host bridge publishes
 * window.harluneHost once the IPC invoke function exists. The chrome polish clears the title and
 * pins the page to the viewport. Since each is both registered as an initialization script and
 * evaluated again after page loads, the overlay and polish scripts guard against a second run. The
 * bridge instead installs again, merging over any existing window.harluneHost.
 */
#include "shell/page_scripts.hpp"

namespace harlune {
namespace {

// The window flag stops a second copy in one document, and the shadow root with all:initial keeps
// the page's CSS off the overlay. Every 200 ms the overlay is removed once #root has a child. At
// 15 s polling stops, and if the overlay remains, showStalled asks get_server_info whether the
// host answers this page. It then shows either Retry with the message or advice to restart. A
// rejected Retry re-enters showStalled with the rejection's text, and with no invoke at all Retry
// reloads the page.
constexpr const char* kBootOverlay = R"JS((function () {
  if (window.__harluneBoot) return;
  window.__harluneBoot = true;

  function findInvoke() {
    return window.__HARLUNE__?.core?.invoke ?? window.__HARLUNE_INTERNALS__?.invoke;
  }
  function element(tag, id, style, text) {
    var node = document.createElement(tag);
    if (id) node.id = id;
    if (style) node.setAttribute("style", style);
    if (text) node.textContent = text;
    return node;
  }

  var host = element("div", "harlune-boot", "all:initial;position:fixed;inset:0;z-index:2147483647;");
  var shadow = host.attachShadow({ mode: "open" });
  var keyframes = document.createElement("style");
  keyframes.textContent = "@keyframes hl-ping{75%,100%{transform:scale(2);opacity:0}}";
  shadow.appendChild(keyframes);

  var box = element("div", null,
    "position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#ffffff;" +
    "color:#080808;font:14px/1.5 -apple-system,BlinkMacSystemFont,sans-serif;");
  var column = element("div", null, "display:flex;flex-direction:column;align-items:center;gap:12px;");
  var row = element("div", "hl-row", "display:flex;align-items:center;gap:8px;color:#666666;font-size:14px");
  var dot = element("span", null, "position:relative;display:inline-flex;height:8px;width:8px");
  dot.appendChild(element("span", null,
    "position:absolute;inset:0;border-radius:9999px;background:rgba(8,8,8,.4);" +
    "animation:hl-ping 1.2s cubic-bezier(0,0,.2,1) infinite"));
  dot.appendChild(element("span", null,
    "position:relative;display:inline-flex;height:8px;width:8px;border-radius:9999px;background:rgba(8,8,8,.6)"));
  var message = element("span", "hl-msg", null, "Connecting\u2026");
  row.appendChild(dot);
  row.appendChild(message);

  var actions = element("div", "hl-actions",
    "display:none;flex-direction:column;align-items:center;gap:10px;margin-top:8px");
  var error = element("p", "hl-err",
    "margin:0;max-width:320px;text-align:center;color:#8a8a8a;font-size:12px;line-height:1.4");
  var retry = element("button", "hl-retry",
    "border:0;border-radius:9999px;padding:10px 18px;background:#080808;color:#fff;" +
    "font:600 13px/1 -apple-system,sans-serif;cursor:pointer", "Retry");
  retry.type = "button";
  retry.addEventListener("click", function () {
    var invoke = findInvoke();
    if (typeof invoke === "function") {
      invoke("host_reconnect").catch(function (reason) {
        showStalled(invoke, String(reason));
      });
    } else {
      location.reload();
    }
  });
  actions.appendChild(error);
  actions.appendChild(retry);

  // Retry reconnects through the host, which answers only pages the access rule admits; a harmless
  // command tells first whether it answers this one. Where it does not, a Retry would do nothing, so
  // the user is told what still works instead. Without the IPC object, Retry reloads the page, the
  // one thing a page can do by itself.
  function showStalled(invoke, text) {
    function show(hostAnswers) {
      message.textContent = "Taking longer than expected";
      error.textContent = hostAnswers ? text :
        "This page cannot reach harlune. Close the window and start harlune again.";
      retry.style.display = hostAnswers ? "" : "none";
      actions.style.display = "flex";
    }
    if (typeof invoke !== "function") return show(true);
    invoke("get_server_info").then(function () { show(true); }, function () { show(false); });
  }

  column.appendChild(row);
  column.appendChild(actions);
  box.appendChild(column);
  shadow.appendChild(box);

  var parent = document.documentElement || document.body;
  if (parent && !document.getElementById("harlune-boot")) parent.appendChild(host);

  var rendered = setInterval(function () {
    var root = document.getElementById("root");
    if (root && root.childElementCount > 0) host.remove();
  }, 200);
  setTimeout(function () {
    clearInterval(rendered);
    if (!document.getElementById("harlune-boot")) return;
    showStalled(findInvoke(), "Check that the local engine started, then retry.");
  }, 15000);
})();
)JS";

// Polls every 40 ms until invoke exists, then copies any existing window.harluneHost into a new
// object with these methods, so the page's other fields survive. restartEngine and reconnect are
// one function. startWindowDrag prefers the window API's getCurrentWindow and falls back to the
// plugin command. Finally it marks the root element with data-harlune-desktop-shell and dispatches
// harlune-host-ready.
constexpr const char* kHostBridge = R"JS((function () {
  function findInvoke() {
    return window.__HARLUNE__?.core?.invoke ?? window.__HARLUNE_INTERNALS__?.invoke;
  }
  function install() {
    var invoke = findInvoke();
    if (typeof invoke !== "function") {
      setTimeout(install, 40);
      return;
    }
    var reconnect = function () { return invoke("host_reconnect"); };
    window.harluneHost = Object.assign({}, window.harluneHost, {
      getRuntimeInfo: function () { return invoke("host_get_runtime_info"); },
      restartEngine: reconnect,
      reconnect: reconnect,
      pickFolder: function () { return invoke("host_pick_folder"); },
      openLogs: function () { return invoke("host_open_logs"); },
      getDiagnostics: function () { return invoke("host_get_diagnostics"); },
      exportDiagnostics: function () { return invoke("host_export_diagnostics"); },
      openLogin: function (url) { return invoke("host_open_login", { url: url }); },
      openInBrowser: function () { return invoke("open_in_browser"); },
      startWindowDrag: function () {
        var windowApi = window.__HARLUNE__?.window;
        if (typeof windowApi?.getCurrentWindow === "function") {
          return windowApi.getCurrentWindow().startDragging();
        }
        return invoke("plugin:window|start_dragging");
      }
    });
    try {
      document.documentElement.dataset.harluneDesktopShell = "1";
    } catch (e) {}
    window.dispatchEvent(new Event("harlune-host-ready"));
  }
  install();
})();
)JS";

// Clearing document.title matches keep_window_title_empty on the native side, and the title is
// cleared on every run. The style element's id turns the rest into a no-op on a rerun. Its rules
// pin html, body and #root to the viewport with overflow hidden and overscroll disabled.
constexpr const char* kChromePolish = R"JS((function () {
  try {
    document.title = "";
  } catch (e) {}
  if (document.getElementById("harlune-host-chrome-polish")) return;
  var style = document.createElement("style");
  style.id = "harlune-host-chrome-polish";
  style.textContent =
    "html,body,#root{height:100%!important;max-height:100%!important;overflow:hidden!important;" +
    "overscroll-behavior:none!important}" +
    "body{position:fixed!important;inset:0!important;width:100%!important}";
  document.documentElement.appendChild(style);
})();
)JS";

}  // namespace

// Each call returns a new std::string holding the script text.
std::string boot_overlay_script() { return kBootOverlay; }
std::string host_bridge_script() { return kHostBridge; }
std::string chrome_polish_script() { return kChromePolish; }

}  // namespace harlune
