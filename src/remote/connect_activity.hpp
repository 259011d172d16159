#pragma once
// Which connects, reconnects and stops are under way, for the sign-in hand-off: a
// link that comes meanwhile waits for them and goes to the engine they leave; and
// which sign-ins are posting, for a stop: it lets them finish before it ends the engine.

#include <condition_variable>
#include <cstddef>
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

  // A sign-in that posts, or a stop that ends the engine: while it is held, none of the
  // other kind is; it lets go when dropped.
  class Pass {
   public:
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    friend class ConnectActivity;
    Pass(std::shared_ptr<ConnectActivity> activity, std::size_t ConnectActivity::*holders)
        : activity_(std::move(activity)), holders_(holders) {}
    std::shared_ptr<ConnectActivity> activity_;
    std::size_t ConnectActivity::*holders_;
  };

  Ticket begin();

  // Taken when a link is handed over, before its sign-in thread takes it up.
  LinkArrival arrive() const;

  // For a sign-in about to post: blocks, without any other lock, until every activity
  // under way at the call has ended and no stop waits or holds its pass; a stop seen
  // meanwhile adds the activities under way then (the reconnect it belongs to), so the
  // sign-in goes to the engine they leave. Later ones are not waited for, so the wait is
  // as long as theirs. When one was under way then or at `arrival`, fails with "connect
  // failed: …" if the last activity to end failed. Else the sign-in holds the pass
  // until it has posted and handed its session page over.
  Result<Pass> begin_sign_in(LinkArrival arrival = {});

  // For a stop about to end the engine: from the call on no sign-in starts to post, and
  // it blocks until those posting have let go of their passes, each bounded by its
  // POST's own time limit (30 s). Never call it while holding a lock a sign-in takes,
  // nor the launch lock (the stop at quit takes it on the main thread), nor on the main thread.
  Pass hold_off_sign_ins();
  // The same without waiting: nothing while a sign-in posts.
  std::optional<Pass> try_hold_off_sign_ins();

 private:
  void end(std::uint64_t number, std::optional<std::string> failure);
  void let_go(std::size_t ConnectActivity::*holders);
  bool earlier_ones_ended(std::uint64_t horizon) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::uint64_t next_number_ = 0;
  std::set<std::uint64_t> running_;
  std::optional<std::string> last_failure_;
  std::size_t signing_in_ = 0;  // sign-ins posting
  std::size_t stopping_ = 0;    // stops waiting to end the engine, or ending it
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
