/*
 * Keeps a register of connect activity: begin() numbers each connect, reconnect or stop and keeps
 * the number in running_ until its Ticket ends it, storing that outcome as last_failure_. A Pass
 * points at one of two counters, signing_in_ or stopping_, so one type serves both sign-ins and
 * stops. Every change is made under mutex_ and followed by notify_all on ended_, which
 * begin_sign_in and hold_off_sign_ins wait on.
 */
#include "remote/connect_activity.hpp"

#include <utility>

namespace harlune::remote {

ConnectActivity::Ticket::Ticket(Ticket&& other) noexcept
    : activity_(std::move(other.activity_)), number_(other.number_) {}

ConnectActivity::Ticket::~Ticket() { finish(); }

void ConnectActivity::Ticket::finish(std::optional<std::string> failure) {
  // Exchanging with nullptr makes finish run once: the destructor after an explicit finish, or a
  // moved-from ticket, does nothing.
  if (const auto activity = std::exchange(activity_, nullptr)) activity->end(number_, std::move(failure));
}

ConnectActivity::Ticket ConnectActivity::begin() {
  std::lock_guard lock(mutex_);
  const std::uint64_t number = next_number_++;
  running_.insert(number);
  return Ticket(shared_from_this(), number);
}

void ConnectActivity::end(std::uint64_t number, std::optional<std::string> failure) {
  {
    std::lock_guard lock(mutex_);
    running_.erase(number);
    // Whichever activity ends last sets this, and a success clears it.
    last_failure_ = std::move(failure);
  }
  ended_.notify_all();
}

ConnectActivity::Pass::Pass(Pass&& other) noexcept
    : activity_(std::move(other.activity_)), holders_(other.holders_) {}

ConnectActivity::Pass::~Pass() {
  // A moved-from Pass has no activity, so each counter is lowered once.
  if (activity_) activity_->let_go(holders_);
}

void ConnectActivity::let_go(std::size_t ConnectActivity::*holders) {
  {
    std::lock_guard lock(mutex_);
    --(this->*holders);
  }
  ended_.notify_all();
}

LinkArrival ConnectActivity::arrive() const {
  std::lock_guard lock(mutex_);
  return LinkArrival{!running_.empty()};
}

bool ConnectActivity::earlier_ones_ended(std::uint64_t horizon) const {
  // running_ is ordered, so checking its smallest number is enough: with horizon 5 and running {5,
  // 7}, every earlier one has ended.
  return running_.empty() || *running_.begin() >= horizon;
}

Result<ConnectActivity::Pass> ConnectActivity::begin_sign_in(LinkArrival arrival) {
  std::unique_lock lock(mutex_);
  std::uint64_t horizon = next_number_;
  bool waited = arrival.under_way;
  for (;;) {
    // A stop belongs to a reconnect or a connect: the engine they leave is the one to post to.
    if (stopping_ > 0) horizon = next_number_;
    if (stopping_ == 0 && earlier_ones_ended(horizon)) break;
    waited = true;
    ended_.wait(lock);
  }
  // A failure counts only if this sign-in actually waited or arrived during activity.
  if (waited && last_failure_) return fail("connect failed: " + *last_failure_);
  ++signing_in_;
  return Pass(shared_from_this(), &ConnectActivity::signing_in_);
}

ConnectActivity::Pass ConnectActivity::hold_off_sign_ins() {
  std::unique_lock lock(mutex_);
  ++stopping_;  // from now no sign-in starts to post
  ended_.wait(lock, [&] { return signing_in_ == 0; });
  return Pass(shared_from_this(), &ConnectActivity::stopping_);
}

std::optional<ConnectActivity::Pass> ConnectActivity::try_hold_off_sign_ins() {
  std::lock_guard lock(mutex_);
  if (signing_in_ > 0) return std::nullopt;
  ++stopping_;
  return Pass(shared_from_this(), &ConnectActivity::stopping_);
}

}  // namespace harlune::remote
