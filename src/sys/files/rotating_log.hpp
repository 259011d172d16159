#pragma once
// A log that a stream of output of any size and speed is appended to, kept within
// a limit: before the file would pass it, the file is moved to "<path>.1" (the
// older one replaced) and a new one begun, so the log never holds more than the
// limit in the current file plus the limit in the older one.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

class RotatingLog {
 public:
  // A move happens at a line end once the file is within this many bytes of its limit;
  // only a line longer than that is cut at the limit itself.
  static constexpr off_t kLineEndWindow = 64 * 1024;

  // Opens the log as open_log_for_append does: private, never through a symbolic
  // link, first moved aside when it already holds `limit` bytes or more.
  // `limit` must be larger than kLineEndWindow.
  static Result<RotatingLog> open(std::string path, off_t limit);

  RotatingLog(RotatingLog&&) noexcept = default;
  RotatingLog& operator=(RotatingLog&&) noexcept = default;

  // Appends the bytes, moving the file aside where the limit asks for it. A log
  // that cannot be moved takes the bytes anyway (move_log_aside reports why);
  // bytes that cannot be written are dropped, with one line on standard error
  // until a write succeeds again.
  void append(std::string_view bytes);

 private:
  RotatingLog(std::string path, off_t limit, UniqueFd file);
  // How many of `bytes` go into the current file before the next move.
  std::size_t next_piece(std::string_view bytes) const;
  // False when the file stays (a move that failed); the current file is then kept.
  bool begin_new_file();
  void write_piece(std::string_view piece);

  std::string path_;
  off_t limit_;
  UniqueFd file_;
  off_t size_ = 0;
  bool at_line_start_ = true;
  bool write_failed_ = false;
};

}  // namespace harlune::sys
