#pragma once
// Which connects, reconnects and stops are under way, for the sign-in hand-off: a
// link that comes meanwhile waits for them and goes to the engine they leave.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace harlune::remote {

// What a sign-in link found when it was handed over.
struct LinkArrival {
  bool under_way = false;  // some connect, reconnect or stop was under way
};

// Shared: a ticket keeps the activity alive, whoever drops the state first.
class ConnectActivity : public std::enable_shared_from_this<ConnectActivity> {
 public:
  // One connect, reconnect or stop, under way from begin() until finish() or until it
  // is dropped (which counts as a success). Tickets may nest: the outermost one to end
  // last should carry the overall outcome.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Ends it with its outcome: a failure ends the sign-ins that waited for it.
    void finish(std::optional<std::string> failure = std::nullopt);
    template <typename T>
    void finish(const Result<T>& outcome) {
      finish(outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
    }

   private:
    friend class ConnectActivity;
    Ticket(std::shared_ptr<ConnectActivity> activity, std::uint64_t number)
        : activity_(std::move(activity)), number_(number) {}
    std::shared_ptr<ConnectActivity> activity_;
    std::uint64_t number_ = 0;
  };

  Ticket begin();

  // Taken when a link is handed over, before its sign-in thread takes it up.
  LinkArrival arrive() const;

  // Blocks, without any other lock, until every activity under way at the call has
  // ended; later ones are not waited for, so the wait is as long as theirs. When one
  // was under way then or at `arrival`, fails with "connect failed: …" if the last
  // activity to end failed; otherwise succeeds at once.
  Result<void> wait_for_running(LinkArrival arrival = {}) const;

 private:
  void end(std::uint64_t number, std::optional<std::string> failure);

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::uint64_t next_number_ = 0;
  std::set<std::uint64_t> running_;
  std::optional<std::string> last_failure_;
};

// Runs `operation` as one activity, ended with the outcome it returns.
template <typename Operation>
auto as_activity(ConnectActivity& activity, Operation&& operation) {
  auto ticket = activity.begin();
  auto outcome = std::forward<Operation>(operation)();
  ticket.finish(outcome);
  return outcome;
}

}  // namespace harlune::remote
