/*
 * Each shown dialog gets a Turn whose shared Ending holds only a weak link to the queue. Ending
 * that Turn, or dropping its last copy, calls dialog_closed, which shows the next waiting request.
 * ask shows a request at once, queues it or refuses it, and close refuses everything waiting and
 * everything asked later.
 */
#include "platform/dialog_queue.hpp"

#include <utility>

namespace harlune::platform {

struct DialogQueue::Turn::Ending {
  explicit Ending(std::weak_ptr<DialogQueue> owner) : queue(std::move(owner)) {}
  Ending(const Ending&) = delete;
  Ending& operator=(const Ending&) = delete;
  ~Ending() { end(); }

  void end() {
    // exchange lets only the first end reach the queue, whether it comes from end() or from the
    // destructor.
    if (std::exchange(ended, true)) return;
    if (auto owner = queue.lock()) owner->dialog_closed();
  }

  std::weak_ptr<DialogQueue> queue;
  bool ended = false;
};

void DialogQueue::Turn::end() const { ending_->end(); }

std::shared_ptr<DialogQueue> DialogQueue::create(std::size_t max_waiting) {
  // Built with new because the constructor is private; the shared_ptr is what lets show_now's
  // weak_from_this reach the queue.
  return std::shared_ptr<DialogQueue>(new DialogQueue(max_waiting));
}

std::string DialogQueue::too_many_waiting_text(std::size_t max_waiting) {
  return "too many dialogs are waiting (at most " + std::to_string(max_waiting) +
         "): close the open one, then ask again";
}

const std::string& DialogQueue::window_closed_text() {
  static const std::string text = "the window closed before this dialog could be shown";
  return text;
}

void DialogQueue::ask(Show show, Refuse refuse) {
  if (closed_) return refuse(window_closed_text());
  if (!open_) return show_now(std::move(show));
  if (waiting_.size() >= max_waiting_) return refuse(too_many_waiting_text(max_waiting_));
  waiting_.push_back(Waiting{std::move(show), std::move(refuse)});
}

void DialogQueue::close() {
  closed_ = true;
  open_ = false;
  // Taken out first: a refusal may ask again, and is then refused at once.
  auto refused = std::exchange(waiting_, {});
  for (auto& waiting : refused) waiting.refuse(window_closed_text());
}

void DialogQueue::show_now(Show show) {
  open_ = true;
  show(Turn(std::make_shared<Turn::Ending>(weak_from_this())));
}

void DialogQueue::dialog_closed() {
  // An end arriving after close, or while no dialog is open, is ignored so the line never advances
  // twice.
  if (closed_ || !open_) return;
  open_ = false;
  if (waiting_.empty()) return;
  Show next = std::move(waiting_.front().show);
  waiting_.pop_front();
  show_now(std::move(next));
}

}  // namespace harlune::platform
