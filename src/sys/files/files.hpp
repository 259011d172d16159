#pragma once
// File helpers. Every error is the system's text alone, "<strerror> (os error N)",
// or a short reason ("not a regular file", "a symbolic link, not followed", "owned
// by another user"), so callers can put it into their own messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

// Creates the directory and its missing parents with `mode` (before the umask).
// An existing directory is fine.
Result<void> create_dirs(const std::string& path, mode_t mode = 0777);

// Makes the directory private: creates it (and missing parents) with mode 0700, or
// narrows an existing one to 0700. Refused: a symbolic link in its place (not
// followed), anything but a directory, and a directory another user owns.
Result<void> make_private_dir(const std::string& path);

// The directory's real path (symbolic links resolved once, by realpath), given only
// when no other user can rename or replace any folder on it: each one from / down to
// the directory itself is owned by this user or root, and no group or other write bit
// is set unless it has the sticky bit (as /tmp, 1777). Each folder is opened below the
// one judged before it, never following a link, so what is judged is what the path
// names. Callers use the path returned, not the one given: a link on the way that lies
// in a folder others may write is then never read again. The error names the folder
// that failed: "<folder> is writable by other users", "<folder> is owned by another
// user", "<folder> is a symbolic link, not followed" (one swapped in since realpath),
// "<folder>: <system text>"; a path that cannot be resolved gives the system's text.
Result<std::string> real_path_no_other_user_can_swap(const std::string& path);

// Opens a file that must be a regular file: `flags` are open(2)'s (O_RDONLY, or
// O_WRONLY | O_APPEND | O_CREAT with `mode`). The open itself never blocks, so a
// FIFO or a device in the file's place (or a link to one) is refused with "not a
// regular file" instead of waited on; the descriptor returned blocks as usual.
// With O_NOFOLLOW a symbolic link in the file's place is refused as well.
Result<UniqueFd> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// Opens a private regular file for appending, creating it (0600 before umask) when
// missing; a symbolic link in its place is refused, not followed.
Result<UniqueFd> open_for_append(const std::string& path);

// Opens a log as open_for_append does and makes it private (0600, also a log an
// older version left wider), once no other caller of this function holds
// it (or after a wait of 2 s, for a lock held by anyone else); a log of `rotate_at`
// bytes or more is first moved aside (move_log_aside) and a new one begun. The file
// stays locked until it is closed or `unlock_file` is called, so a line written
// meanwhile lands whole in the file that was judged, and two writers never move the
// same log twice.
Result<UniqueFd> open_log_for_append(const std::string& path, off_t rotate_at);

// Moves a log to "<path>.1", replacing the older one. A log that cannot be moved (the
// ".1" name is a folder, or cannot be replaced) stays where it is and takes further
// lines; standard error says why, once until a move of that log succeeds again.
bool move_log_aside(const std::string& path);

// Releases open_log_for_append's lock early, for a file handed on to another process.
void unlock_file(int fd);

// Writes all of `data`, going on after a partial or interrupted write; returns 0 or
// the errno of the write that failed.
int write_all(int fd, std::string_view data);

// Appends `line` and a line feed, creating the file (as open_for_append) when missing.
// The file is opened, written with one write and closed on every call.
Result<void> append_line(const std::string& path, std::string_view line);
// The same on a file the caller opened (with open_for_append); closes it.
Result<void> append_line(UniqueFd file, std::string_view line);

// What a bounded read found.
struct FileContent {
  std::string bytes;       // the whole file; empty when it is too large
  bool too_large = false;  // it holds more than the caller's limit, so none of it is kept
};

// Reads a whole regular file of at most `max_bytes` bytes; never reads past that
// limit, whatever the file's size says (/proc files say 0).
Result<FileContent> read_file(const std::string& path, std::size_t max_bytes);

// Replaces the file atomically: writes a temporary file in the same directory
// with exactly `mode` (the umask does not apply), flushes it to disk, renames it
// over `path` and flushes the directory. On failure the old file is untouched
// and no temporary file is left behind.
Result<void> replace_file_atomically(const std::string& path, std::string_view content,
                                     mode_t mode);

}  // namespace harlune::sys
