/*
 * Validates event names and command targets, and keeps page listeners (webview label plus page
 * callback id) and in-process handlers under one mutex. One counter hands out the ids of both
 * kinds, so remove can search pages first and then processes. recipients copies the matching
 * listeners out, so callers deliver them without holding the lock. Adding a page listener wakes
 * any wait_for_page_listener.
 */
#include "platform/events.hpp"

#include <algorithm>
#include <array>

#include "platform/invoke.hpp"

namespace harlune::platform {

bool is_plain_name(std::string_view text) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  };
  // Empty text is refused even though all_of would accept it; "app:ready" passes, while "a b"
  // fails on the space.
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

Result<void> check_event_name(std::string_view name) {
  if (!is_plain_name(name)) {
    return fail("invalid event name \"" + std::string(name) +
                "\": use only letters, digits and - / : _");
  }
  return {};
}

Result<EventTarget> event_target_arg(const Json& args, std::string_view command) {
  constexpr std::array<std::string_view, 2> kEveryPage{"Any", "App"};
  constexpr std::array<std::string_view, 4> kOneLabel{"AnyLabel", "Window", "Webview", "WebviewWindow"};
  auto target = required_arg(args, "target", command);
  if (!target) return std::move(target).take_error();
  const Json& value = **target;
  // kind is looked up only in an object; for any other value the end iterator stands in, and the
  // next check reports the error.
  const auto kind = value.is_object() ? value.find("kind") : value.end();
  if (!value.is_object() || kind == value.end() || !kind->is_string()) {
    return arg_error("target", command, "expected an object {kind, label}");
  }
  const auto name = kind->get<std::string>();
  // "Any" and "App" give an EventTarget with no label, meaning every page; a label field, if sent,
  // is ignored.
  if (std::find(kEveryPage.begin(), kEveryPage.end(), name) != kEveryPage.end()) return EventTarget{};
  if (std::find(kOneLabel.begin(), kOneLabel.end(), name) == kOneLabel.end()) {
    return arg_error("target", command,
                     "unknown kind \"" + name + "\": expected Any, App, AnyLabel, Window, Webview or WebviewWindow");
  }
  const auto label = value.find("label");
  if (label == value.end() || !label->is_string()) {
    return arg_error("target", command, "kind " + name + " needs a string label");
  }
  return EventTarget{label->get<std::string>()};
}

EventId EventRegistry::add_page_listener(std::string webview_label, std::string event,
                                         std::int64_t callback) {
  EventId id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    pages_.push_back({id, std::move(webview_label), std::move(event), callback});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  page_listener_added_.notify_all();
  return id;
}

EventId EventRegistry::add_process_listener(std::string event, EventHandler handler) {
  std::lock_guard lock(mutex_);
  const EventId id = next_id_++;
  // The handler is held by shared_ptr, so the copies made in Recipients share it instead of
  // copying the function.
  processes_.push_back({id, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

bool EventRegistry::remove(EventId id, std::optional<std::string_view> webview_label) {
  std::lock_guard lock(mutex_);
  const auto page = std::find_if(pages_.begin(), pages_.end(), [&](const PageListener& listener) {
    // With a label, only that webview's listener matches, and the search stops before the
    // in-process list, so a page can never remove one.
    return listener.id == id && (!webview_label || listener.webview_label == *webview_label);
  });
  if (page != pages_.end()) {
    pages_.erase(page);
    return true;
  }
  if (webview_label) return false;
  const auto process = std::find_if(processes_.begin(), processes_.end(),
                                    [&](const ProcessListener& listener) { return listener.id == id; });
  if (process == processes_.end()) return false;
  processes_.erase(process);
  return true;
}

void EventRegistry::remove_page_listeners(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  // In-process listeners are left untouched.
  std::erase_if(pages_, [&](const PageListener& listener) { return listener.webview_label == webview_label; });
}

EventRegistry::Recipients EventRegistry::recipients(std::string_view event,
                                                    std::optional<std::string_view> target_webview) const {
  std::lock_guard lock(mutex_);
  Recipients found;
  for (const auto& listener : pages_) {
    // With no target, every webview's listeners match; in-process listeners are added whatever the
    // target.
    if (listener.event == event && (!target_webview || listener.webview_label == *target_webview)) {
      found.pages.push_back(listener);
    }
  }
  for (const auto& listener : processes_) {
    if (listener.event == event) found.processes.push_back(listener);
  }
  return found;
}

bool EventRegistry::has_listeners(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(pages_.begin(), pages_.end(), [&](const auto& l) { return l.event == event; }) ||
         std::any_of(processes_.begin(), processes_.end(), [&](const auto& l) { return l.event == event; });
}

bool EventRegistry::wait_for_page_listener(std::string_view event, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so a listener already present returns true at once,
  // and it is checked again on each wake, which covers spurious wakeups.
  return page_listener_added_.wait_for(lock, limit, [&] {
    return std::any_of(pages_.begin(), pages_.end(), [&](const auto& l) { return l.event == event; });
  });
}

}  // namespace harlune::platform
