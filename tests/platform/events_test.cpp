/*
 * Checks the event layer: which names check_event_name accepts, and how EventRegistry keeps page
 * listeners, filed under a page label, an event and a number, beside in-process listeners. The
 * tests add listeners, then read recipients, remove listeners one by one or by page, and wait on
 * another thread for a page listener to appear.
 */
#include "platform/events.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace harlune::platform {
namespace {

TEST(EventNames, LettersDigitsAndFourMarks) {
  struct Case {
    const char* name;
    bool valid;
  };
  // Hyphen, colon, slash and underscore pass; an empty name, a space, a dot and letters outside
  // ASCII are refused.
  const Case cases[] = {
      {"boot-error", true}, {"deep-link://new-url", true}, {"engine_status:2", true}, {"", false},
      {"with space", false}, {"dot.ted", false},           {"émigré", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_event_name(c.name).ok(), c.valid) << c.name;
}

// Keeps only the ids, in the order recipients gave them, so the tests compare order as well as
// membership.
std::vector<EventId> ids(const std::vector<EventRegistry::PageListener>& listeners) {
  std::vector<EventId> found;
  for (const auto& listener : listeners) found.push_back(listener.id);
  return found;
}

TEST(EventRegistry, RecipientsByEventAndTarget) {
  EventRegistry registry;
  const auto main_boot = registry.add_page_listener("main", "boot-error", 1);
  const auto other_boot = registry.add_page_listener("other", "boot-error", 1);
  registry.add_page_listener("main", "engine-status", 2);
  const auto process = registry.add_process_listener("boot-error", [](const Event&) {});

  // Without a target, every page listening to the event is named, in the order the listeners were
  // added.
  const auto everyone = registry.recipients("boot-error");
  EXPECT_EQ(ids(everyone.pages), (std::vector<EventId>{main_boot, other_boot}));
  ASSERT_EQ(everyone.processes.size(), 1u);
  EXPECT_EQ(everyone.processes[0].id, process);

  const auto targeted = registry.recipients("boot-error", "other");
  EXPECT_EQ(ids(targeted.pages), (std::vector<EventId>{other_boot}));
  EXPECT_EQ(targeted.processes.size(), 1u) << "in-process listeners hear targeted events too";
  EXPECT_FALSE(registry.has_listeners("nobody-listens"));
}

TEST(EventRegistry, APageRemovesOnlyItsOwnListeners) {
  EventRegistry registry;
  const auto main_listener = registry.add_page_listener("main", "e", 1);
  const auto process = registry.add_process_listener("e", [](const Event&) {});
  // A page listener goes only when it is removed for its own label, and an in-process listener
  // only when it is removed with no label. A refused removal returns false and leaves the listener
  // in place.
  EXPECT_FALSE(registry.remove(main_listener, "other"));
  EXPECT_FALSE(registry.remove(process, "main"));
  EXPECT_TRUE(registry.remove(main_listener, "main"));
  EXPECT_TRUE(registry.remove(process));
  EXPECT_FALSE(registry.has_listeners("e"));
}

TEST(EventRegistry, AReplacedPageListensNoMore) {
  EventRegistry registry;
  registry.add_page_listener("main", "e", 1);
  const auto other = registry.add_page_listener("other", "e", 1);
  registry.add_process_listener("e", [](const Event&) {});
  registry.remove_page_listeners("main");
  const auto left = registry.recipients("e");
  EXPECT_EQ(ids(left.pages), (std::vector<EventId>{other}));
  EXPECT_EQ(left.processes.size(), 1u);
}

TEST(EventRegistry, WaitingForAPageListener) {
  EventRegistry registry;
  registry.add_process_listener("boot-error", [](const Event&) {});
  registry.add_page_listener("main", "engine-status", 1);
  EXPECT_FALSE(registry.wait_for_page_listener("boot-error", std::chrono::milliseconds(20)))
      << "neither an in-process listener nor another event's page counts";

  // The listener arrives from another thread while the main thread waits, so the wait must wake on
  // the addition rather than run out its minute.
  std::thread page([&] { registry.add_page_listener("main", "boot-error", 2); });
  EXPECT_TRUE(registry.wait_for_page_listener("boot-error", std::chrono::minutes(1)));
  page.join();
}

}  // namespace
}  // namespace harlune::platform
