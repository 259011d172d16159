#include "remote/connect_activity.hpp"

#include <utility>

namespace harlune::remote {

ConnectActivity::Ticket::Ticket(Ticket&& other) noexcept
    : activity_(std::move(other.activity_)), number_(other.number_) {}

ConnectActivity::Ticket::~Ticket() { finish(); }

void ConnectActivity::Ticket::finish(std::optional<std::string> failure) {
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
    last_failure_ = std::move(failure);
  }
  ended_.notify_all();
}

LinkArrival ConnectActivity::arrive() const {
  std::lock_guard lock(mutex_);
  return LinkArrival{!running_.empty()};
}

Result<void> ConnectActivity::wait_for_running(LinkArrival arrival) const {
  std::unique_lock lock(mutex_);
  const std::uint64_t horizon = next_number_;
  const auto earlier_ones_ended = [&] { return running_.empty() || *running_.begin() >= horizon; };
  if (!arrival.under_way && earlier_ones_ended()) return {};
  ended_.wait(lock, earlier_ones_ended);
  if (last_failure_) return fail("connect failed: " + *last_failure_);
  return {};
}

}  // namespace harlune::remote
