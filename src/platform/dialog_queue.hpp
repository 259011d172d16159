#pragma once
// A window's dialogs, one at a time, in the order they were asked for. While one is
// open the next ones wait their turn, up to a limit; past it a request is refused at
// once, so a page cannot stack up dialogs (each one costs a native window) faster than
// the user closes them. When the window goes, the waiting ones are refused.
// Main thread only; nothing here knows the toolkit.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace harlune::platform {

class DialogQueue : public std::enable_shared_from_this<DialogQueue> {
 public:
  // The open dialog's turn: it ends when the dialog closes, or when its last copy goes
  // (a dialog that could not be made, or that went without a word), and the next one
  // comes up. Ending it again, or after the queue closed, does nothing.
  class Turn {
   public:
    void end() const;

   private:
    friend class DialogQueue;
    struct Ending;
    explicit Turn(std::shared_ptr<Ending> ending) : ending_(std::move(ending)) {}
    std::shared_ptr<Ending> ending_;
  };
  // Shows the dialog now; it keeps `turn` until it closes (it may end it at once).
  using Show = std::function<void(Turn turn)>;
  // Tells the asker why its dialog will not be shown.
  using Refuse = std::function<void(const std::string& reason)>;

  static constexpr std::size_t kMaxWaiting = 16;

  static std::shared_ptr<DialogQueue> create(std::size_t max_waiting = kMaxWaiting);
  DialogQueue(const DialogQueue&) = delete;
  DialogQueue& operator=(const DialogQueue&) = delete;

  // Shows the dialog when none is open, else puts it last in line; refuses it at once
  // when the line is full or the queue is closed.
  void ask(Show show, Refuse refuse);
  // The window is gone: every waiting dialog is refused, and so is every later one. The
  // open dialog goes with its window.
  void close();

  bool dialog_open() const { return open_; }
  std::size_t waiting() const { return waiting_.size(); }

  static std::string too_many_waiting_text(std::size_t max_waiting);
  static const std::string& window_closed_text();

 private:
  struct Waiting {
    Show show;
    Refuse refuse;
  };

  explicit DialogQueue(std::size_t max_waiting) : max_waiting_(max_waiting) {}
  void show_now(Show show);
  void dialog_closed();

  std::size_t max_waiting_;
  std::deque<Waiting> waiting_;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace harlune::platform
