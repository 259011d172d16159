#pragma once
// Window `main`: looking it up, building it, moving it to the gateway's Web UI,
// and what happens in it after every finished page load.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/app.hpp"
#include "url/url.hpp"

namespace harlune {

inline constexpr const char* kMainWindowLabel = "main";

// Set while a new window `main` is being built and for 500 ms after; exit requests
// are refused meanwhile. Written by exchange only.
extern std::atomic<bool> REMOTE_WINDOW_PENDING;

std::optional<platform::WebviewWindow> main_webview_window(const platform::App& app);

// A builder for window `main` with its settings applied; callers add their scripts.
platform::WindowBuilder new_main_window_builder(const platform::App& app, platform::WebviewUrl url);

// Document-title handler: the native title stays empty whatever the page sets.
void keep_window_title_empty(platform::WebviewWindow& window, const std::string& title);

// The URL `open_remote_webui` opens: a bare origin gets exactly one "/", anything
// with a longer path, a query or a fragment is taken as parsed.
Result<url::Url> normalize_webui_url(std::string_view text);

// Navigates window `main` to the URL, or builds it there when it is missing. Any thread.
Result<void> open_remote_webui(const platform::App& app, std::string_view url_text);

// Body of the thread that clears REMOTE_WINDOW_PENDING 500 ms after a build.
void clear_remote_window_pending();

// Page-load hook: scripts into every finished page, overlay and chrome for http(s).
void handle_page_load(platform::WebviewWindow& window, const platform::PageLoadEvent& event);

}  // namespace harlune
