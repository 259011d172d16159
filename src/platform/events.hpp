#pragma once
// Application events: who listens (pages through their callbacks, in-process
// handlers) and who receives an emission.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace harlune::platform {

using EventId = std::uint64_t;

struct Event {
  std::string name;
  EventId id = 0;            // the listener's id
  std::string payload_json;  // the emitted JSON text, as given
};

using EventHandler = std::function<void(const Event&)>;

// Event names and window labels: letters, digits and "-", "/", ":", "_", not empty.
bool is_plain_name(std::string_view text);
Result<void> check_event_name(std::string_view name);

// The pages an event command names: {kind: "Any"} or {kind: "App"} for every page, or
// {kind, label} with a kind of window or webview ("AnyLabel", "Window", "Webview",
// "WebviewWindow") for the pages of that label. Anything else is an argument error.
struct EventTarget {
  std::optional<std::string> label;  // none: every page
};
Result<EventTarget> event_target_arg(const Json& args, std::string_view command);

class EventRegistry {
 public:
  struct PageListener {
    EventId id;
    std::string webview_label;
    std::string event;
    std::int64_t callback;  // the page's callback id
  };
  struct ProcessListener {
    EventId id;
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  struct Recipients {
    std::vector<PageListener> pages;
    std::vector<ProcessListener> processes;
  };

  EventId add_page_listener(std::string webview_label, std::string event, std::int64_t callback);
  EventId add_process_listener(std::string event, EventHandler handler);
  // A page may only remove its own listeners; in-process listeners ignore the label.
  bool remove(EventId id, std::optional<std::string_view> webview_label = std::nullopt);
  // A page that went away (new document, closed window) listens no more.
  void remove_page_listeners(std::string_view webview_label);

  // Listeners of `event`; with `target_webview`, only that webview's pages (and every
  // in-process listener).
  Recipients recipients(std::string_view event,
                        std::optional<std::string_view> target_webview = std::nullopt) const;
  bool has_listeners(std::string_view event) const;
  // True once some page listens for `event`; false when `limit` passed first.
  bool wait_for_page_listener(std::string_view event, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable page_listener_added_;
  EventId next_id_ = 1;
  std::vector<PageListener> pages_;
  std::vector<ProcessListener> processes_;
};

}  // namespace harlune::platform
