#include "sys/files/rotating_log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "sys/files/files.hpp"
#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

Result<UniqueFd> open_unlocked(const std::string& path, off_t limit) {
  auto opened = open_log_for_append(path, limit);
  // The lock only orders the move and the open; this log has one writer from here on.
  if (opened) unlock_file(opened->get());
  return opened;
}

off_t size_of(int fd, off_t fallback) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_size : fallback;
}

// Whether `path` still names the file `fd` is open on.
bool names_file(const std::string& path, int fd) {
  struct stat named {};
  struct stat held {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

Result<RotatingLog> RotatingLog::open(std::string path, off_t limit) {
  auto opened = open_unlocked(path, limit);
  if (!opened) return std::move(opened).take_error();
  return RotatingLog(std::move(path), limit, std::move(opened).value());
}

RotatingLog::RotatingLog(std::string path, off_t limit, UniqueFd file)
    : path_(std::move(path)), limit_(limit), file_(std::move(file)) {
  size_ = size_of(file_.get(), 0);
  // What an earlier run left is taken to end in mid-line: its last line is finished before a move.
  at_line_start_ = size_ == 0;
}

void RotatingLog::append(std::string_view bytes) {
  // Another process may have written too (the launch of a later engine).
  if (file_) size_ = size_of(file_.get(), size_);
  // One failed move per call is enough: the rest of the bytes then go to the current file.
  bool move_failed = false;
  while (!bytes.empty()) {
    const bool near_limit = size_ >= limit_ - kLineEndWindow && (at_line_start_ || size_ >= limit_);
    if ((near_limit || !file_) && !move_failed) move_failed = !begin_new_file();
    const std::size_t piece = move_failed ? bytes.size() : next_piece(bytes);
    write_piece(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
}

std::size_t RotatingLog::next_piece(std::string_view bytes) const {
  const off_t soft_limit = limit_ - kLineEndWindow;
  const auto room = size_ >= limit_ ? std::size_t{0} : static_cast<std::size_t>(limit_ - size_);
  // The first line end at or past the soft limit closes this file.
  const std::size_t search_from = size_ >= soft_limit ? 0 : static_cast<std::size_t>(soft_limit - size_ - 1);
  if (search_from >= bytes.size()) return bytes.size();
  const std::size_t line_end = bytes.find('\n', search_from);
  if (line_end != std::string_view::npos && line_end < room) return line_end + 1;
  return std::min(bytes.size(), room);
}

bool RotatingLog::begin_new_file() {
  // A file that another writer has moved already is not moved again: that would move its new one.
  if (file_ && names_file(path_, file_.get()) && !move_log_aside(path_)) return false;
  file_.reset();
  size_ = 0;
  at_line_start_ = true;
  auto opened = open_unlocked(path_, limit_);
  if (!opened) {
    if (!write_failed_) {
      print_stderr_line("harlune-desktop: cannot open " + escape_control_characters(path_) + " (" + opened.error() +
                        "); what goes to it is dropped until it can be written again");
    }
    write_failed_ = true;
    return true;
  }
  file_ = std::move(opened).value();
  size_ = size_of(file_.get(), 0);
  return true;
}

void RotatingLog::write_piece(std::string_view piece) {
  if (!file_ || piece.empty()) return;
  if (const int error_number = write_all(file_.get(), piece)) {
    if (!write_failed_) {
      print_stderr_line("harlune-desktop: cannot write " + escape_control_characters(path_) + " (" +
                        os_error_text(error_number) + "); what goes to it is dropped until it can be written again");
    }
    write_failed_ = true;
    return;
  }
  write_failed_ = false;
  size_ += static_cast<off_t>(piece.size());
  at_line_start_ = piece.back() == '\n';
}

}  // namespace harlune::sys
