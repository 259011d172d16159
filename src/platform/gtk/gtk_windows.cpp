// Windows with one webview each, addressed by label; main thread only.

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/gtk/gtk_core.hpp"
#include "platform/gtk/navigation_guard.hpp"
#include "platform/gtk/overlay_title_bar.hpp"
#include "platform/gtk/page_limits.hpp"
#include "platform/gtk/page_takeovers.hpp"

namespace harlune::platform::gtk {

namespace {

// Checks the URL with GLib's strict parser and no flags. On failure, the message carries the URL
// and GLib's reason. Callers run this before any window or load exists, so a rejected URL leaves
// nothing half-built.
Result<void> check_url(const std::string& url) {
  GError* error = nullptr;
  if (g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &error)) return {};
  std::string message = "invalid URL \"" + url + "\": " + error->message;
  g_error_free(error);
  return fail(message);
}

// Takes only positive dimensions with exactly width × height × 4 bytes of RGBA; a 16×16 icon needs
// 1024 bytes. Sizes are widened to size_t before multiplying, so the product cannot overflow int.
// The rowstride of width × 4 assumes no row padding, which is what that check enforces. Anything
// else gives null, and the window gets no icon.
GdkPixbuf* icon_pixbuf(const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  // No destroy function is passed, so the pixbuf reads the icon's own bytes and frees none of
  // them.
  return gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                                  icon.width, icon.height, icon.width * 4, nullptr, nullptr);
}

// Gives an empty string while the view has no URI, so comparisons with shell_load and reported
// URLs always have a string to work on.
std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// The address of the page that has just committed. The view's URI may already name a
// page requested since; the main resource is the committed page's own. An error page
// is shown from about:blank in place of the page that failed, whose address the view
// gives.
std::string committed_url(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  const char* uri = resource != nullptr ? webkit_web_resource_get_uri(resource) : nullptr;
  if (uri != nullptr && std::string_view(uri) != "about:blank") return uri;
  return view_uri(view);
}

// A load the application asks for: its page never decides where it goes.
void load_for_shell(WindowRecord& record, const std::string& url) {
  // The URI is read back from the view after the load starts. The next WEBKIT_LOAD_STARTED
  // compares the view's URI with exactly this value to set by_shell.
  webkit_web_view_load_uri(record.view, url.c_str());
  record.shell_load = view_uri(record.view);
}

// Returning TRUE stops GTK's default handler and keeps the window. FALSE lets GTK destroy it,
// which reaches on_destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  return record->core->window_close_requested(record->label) ? FALSE : TRUE;
}

// After on_window_destroyed returns, `data` points to a freed record, so nothing may follow this
// call.
void on_destroy(GtkWidget*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->core->on_window_destroyed(*record);
}

void relay_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->core->on_load_changed(*record, event);
}

// Marks only the current load. When WEBKIT_LOAD_FINISHED arrives, on_load_changed then reports no
// Finished event for it.
gboolean note_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data) {
  static_cast<WindowRecord*>(data)->load.failed = true;
  return FALSE;  // WebKit may still show its error page
}

void relay_title(GObject*, GParamSpec*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->core->on_title_changed(*record);
}

void relay_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->core->on_web_process_terminated(*record);
}

}  // namespace

// The pointer is owned by records_ and stays valid only until that window is destroyed.
Result<WindowRecord*> GtkCore::find_window(const std::string& label) {
  const auto found = records_.find(label);
  if (found == records_.end()) return fail("window " + label + " does not exist");
  return found->second.get();
}

// Gives null for an unknown label, so a dialog is then shown without a parent window.
GtkWindow* GtkCore::parent_window(const std::string& label) {
  const auto found = records_.find(label);
  return found == records_.end() ? nullptr : GTK_WINDOW(found->second->window);
}

// The label and URL are checked before any GTK object is made. The record enters records_ before
// window_created and before the first load, so every signal handler finds it.
Result<void> GtkCore::create_window(const WindowSettings& settings) {
  if (records_.contains(settings.label)) return fail("a window labelled " + settings.label + " exists already");
  const std::string url = settings.url.to_url();
  if (auto valid = check_url(url); !valid) return valid;

  auto record = std::make_unique<WindowRecord>();
  record->core = this;
  record->label = settings.label;
  record->settings = settings;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  record->window = GTK_WIDGET(window);
  gtk_window_set_application(window, application_);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  if (settings.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The window takes its own reference to the pixbuf, so this one is dropped at once.
  if (const auto& icon = this->settings().default_window_icon) {
    if (GdkPixbuf* pixbuf = icon_pixbuf(*icon)) {
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  record->content = make_content_manager(*record);
  record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", record->content, nullptr));
  g_object_unref(record->content);  // the view holds it
  limit_page_powers(record->view);
  refuse_page_takeovers(record->view);
  // The minimum is set on the view, so it bounds the content area, not an overlay title bar.
  if (settings.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(record->view), settings.min_inner_size->width,
                                settings.min_inner_size->height);
  }
  // The default size is the content's; an overlay title bar lies over it.
  gtk_window_set_default_size(window, settings.inner_size.width, settings.inner_size.height);
  if (settings.title_bar_style == TitleBarStyle::Overlay) {
    // The overlay header bar shows its own title, so it is set alongside the window's.
    record->header_bar = add_overlay_title_bar(window, GTK_WIDGET(record->view));
    gtk_header_bar_set_title(record->header_bar, settings.title.c_str());
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(record->view));
  }
  gtk_widget_show(GTK_WIDGET(record->view));

  // Moving the unique_ptr into records_ moves ownership, not the object, so `data` remains the
  // address the handlers receive.
  WindowRecord* data = record.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(relay_load_changed), data);
  g_signal_connect(record->view, "load-failed", G_CALLBACK(note_load_failed), data);
  g_signal_connect(record->view, "notify::title", G_CALLBACK(relay_title), data);
  g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(relay_web_process_terminated), data);
  guard_page_navigations(*data);  // after "load-failed" above, which must see every failure

  // Cannot collide, because a duplicate label was refused at the top.
  records_.emplace(settings.label, std::move(record));
  window_created(settings.label);
  if (data->header_bar != nullptr) {
    // Accessories exist only for an overlay header bar, and only when ns_window gives a value for
    // this label.
    if (auto ns = ns_window(settings.label)) {
      data->titlebar_accessories = std::make_unique<TitlebarAccessories>(data->header_bar, *ns);
    }
  }
  // A hidden window still starts loading; it is only shown afterwards, when settings.visible asks
  // for it.
  load_for_shell(*data, url);
  if (settings.visible) gtk_widget_show(GTK_WIDGET(window));
  return {};
}

// The view and content manager may outlive the window, so their handlers bound to this record are
// cut first. The label is copied because erasing the record frees the string.
void GtkCore::on_window_destroyed(WindowRecord& record) {
  g_signal_handlers_disconnect_by_data(record.window, &record);
  g_signal_handlers_disconnect_by_data(record.view, &record);
  g_signal_handlers_disconnect_by_data(record.content, &record);
  const std::string label = record.label;
  records_.erase(label);  // `record` is gone from here on
  window_destroyed(label);
}

void GtkCore::on_load_changed(WindowRecord& record, WebKitLoadEvent event) {
  PageLoadState& load = record.load;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      load = PageLoadState{view_uri(record.view)};
      load.by_shell = record.shell_load == load.url;
      record.shell_load.reset();
      page_load(record.label, PageLoadEvent{LoadPhase::Started, load.url});
      break;
    case WEBKIT_LOAD_COMMITTED:
      load.url = committed_url(record.view);
      load.committed = true;
      record.shown_url = load.url;
      // shown_url is updated only here, at commit, whereas window_url reports the view's possibly
      // newer URI.
      page_replaced(record.label, load.url);  // listeners of the old document are gone with it
      break;
    case WEBKIT_LOAD_FINISHED:
      // A failed load (one stopped by the next navigation, too) finishes no page; a
      // "finished" before the current load committed is that of a load it overtook.
      if (load.committed && !load.failed) page_load(record.label, PageLoadEvent{LoadPhase::Finished, load.url});
      // Resetting committed makes a repeated Finished, or one arriving before the next commit,
      // report nothing.
      load.committed = false;
      break;
    default:
      break;
  }
}

// Does nothing without a callback. A null title reaches the callback as an empty string.
void GtkCore::on_title_changed(WindowRecord& record) {
  if (!record.settings.on_document_title_changed) return;
  const char* title = webkit_web_view_get_title(record.view);
  WebviewWindow window(shared_from_this(), record.label);
  record.settings.on_document_title_changed(window, title != nullptr ? title : "");
}

void GtkCore::on_web_process_terminated(WindowRecord& record) {
  // While the application exits, ended web processes are expected; they are neither reloaded nor
  // counted.
  if (exiting()) return;
  events().remove_page_listeners(record.label);  // they ended with the process
  // A signal sent to our whole process group also ends the web process; if the app
  // stays, the page comes back instead of staying blank.
  if (record.crashes.note_crash()) {
    // This branch runs when note_crash allows another reload within its window.
    std::fprintf(stderr, "harlune-desktop: the web process of window %s ended; reloading the page\n",
                 record.label.c_str());
    // The page it showed, or the one it was loading (a reload would go back to the last
    // one that committed).
    load_for_shell(record, view_uri(record.view));
    return;
  }
  // The count printed is kReloadLimit + 1, the crash that went over the limit.
  std::fprintf(stderr,
               "harlune-desktop: the web process of window %s ended %zu times within %lld s; not reloading "
               "the page again\n",
               record.label.c_str(), CrashCounter::kReloadLimit + 1,
               static_cast<long long>(CrashCounter::kWindow.count()));
  (void)page_given_up(record.label, PageLoss{PageLoss::Cause::CrashedTooOften, ""});
}

// The URL is validated before loading; if it is invalid, the window stays on its current page.
Result<void> GtkCore::navigate_window(const std::string& label, const std::string& url) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  if (auto valid = check_url(url); !valid) return valid;
  load_for_shell(**record, url);
  return {};
}

// This can name a page that was requested but not yet committed, unlike shown_url.
Result<std::string> GtkCore::window_url(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  const char* uri = webkit_web_view_get_uri((*record)->view);
  return std::string(uri != nullptr ? uri : "");
}

Result<void> GtkCore::show_window(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  gtk_widget_show((*record)->window);
  return {};
}

Result<void> GtkCore::focus_window(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  gtk_window_present(GTK_WINDOW((*record)->window));
  return {};
}

Result<void> GtkCore::unminimize_window(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  gtk_window_deiconify(GTK_WINDOW((*record)->window));
  return {};
}

Result<void> GtkCore::set_window_title(const std::string& label, const std::string& title) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  gtk_window_set_title(GTK_WINDOW((*record)->window), title.c_str());
  // A header bar shows the window's title only when it is the window's own title bar.
  if ((*record)->header_bar != nullptr) gtk_header_bar_set_title((*record)->header_bar, title.c_str());
  return {};
}

Result<void> GtkCore::close_window(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  gtk_window_close(GTK_WINDOW((*record)->window));  // as the close button: "delete-event" decides
  return {};
}

// Starts a move with button 1 from the pointer's current position, at GDK_CURRENT_TIME. It fails
// when the default seat has no pointer.
Result<void> GtkCore::start_dragging(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  GtkWidget* window = (*record)->window;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer device to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkCore::evaluate_script(const std::string& label, const std::string& script) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  // Nothing is passed for the cancellable, the callback or the world, so the script's result and
  // errors go unreported. Success here means the script was handed to the view, not that it ran.
  webkit_web_view_evaluate_javascript((*record)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void*> GtkCore::native_window(const std::string& label) {
  auto record = find_window(label);
  if (!record) return std::move(record).take_error();
  // Returns the GTK toplevel widget, which GTK owns; the pointer is invalid once that window is
  // destroyed.
  return static_cast<void*>((*record)->window);
}

}  // namespace harlune::platform::gtk
