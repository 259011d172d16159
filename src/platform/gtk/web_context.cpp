// The web context shared by all webviews: where WebKit keeps site data and cache (the
// user's alone), and the application's own scheme served from the compiled-in files.

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "platform/data_dir.hpp"
#include "platform/gtk/gtk_core.hpp"
#include "platform/gtk/network_proxy.hpp"
#include "platform/gtk/page_limits.hpp"
#include "platform/page_api.hpp"
#include "sys/files/files.hpp"

namespace harlune::platform::gtk {

namespace {

void delete_body(gpointer body) { delete static_cast<std::string*>(body); }

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || is_foreign_app_url(uri)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s serves only localhost",
                                std::string(app_scheme).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto& lookup = static_cast<GtkCore*>(data)->settings().asset_lookup;
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse answer = serve_asset(lookup, path != nullptr ? path : "/");

  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(answer.content_type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct WebViewFolders {
  std::string site_data;
  std::string cache;
};

// Both hold what the pages saw (a session's address with its token, cookies), and
// WebKit creates what is inside them under the umask, readable by all with 022: so
// each is made the user's alone before WebKit first writes there. A 0700 folder is
// not enough when a folder above it lets another user rename it away and put an open
// one in its place; so each is kept only when no folder on its real path allows that,
// and WebKit gets that real path.
Result<WebViewFolders> private_web_view_folders(const std::string& identifier) {
  auto data_dir = resolve_data_dir(identifier);
  if (!data_dir) return std::move(data_dir).take_error();
  char* cache = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  WebViewFolders folders{*data_dir + "/webview", cache};
  g_free(cache);
  for (std::string* folder : {&folders.site_data, &folders.cache}) {
    if (auto made = sys::make_private_dir(*folder); !made) {
      return fail("cannot make " + *folder + " private: " + made.error());
    }
    auto real = sys::real_path_no_other_user_can_swap(*folder);
    if (!real) return fail("cannot make " + *folder + " private: " + real.error());
    *folder = std::move(real).value();
  }
  return folders;
}

}  // namespace

void GtkCore::create_web_context() {
  auto folders = private_web_view_folders(settings().package.identifier);
  if (folders) {
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", folders->site_data.c_str(), "base-cache-directory",
                                        folders->cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    print_stderr_line("harlune-desktop: " + escape_control_characters(folders.error()) +
                      "; site data and cache are not kept");
    web_context_ = webkit_web_context_new_ephemeral();
  }
  apply_web_proxy_settings(webkit_web_context_get_website_data_manager(web_context_));
  refuse_downloads(web_context_);
  webkit_web_context_register_uri_scheme(web_context_, std::string(app_scheme).c_str(), on_app_scheme_request, this,
                                         nullptr);
}

}  // namespace harlune::platform::gtk
