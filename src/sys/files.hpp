#pragma once
// File helpers. Every error is the system's text alone, "<strerror> (os error N)"
// or "not a regular file", so callers can put it into their own messages.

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

// Opens a file that must be a regular file: `flags` are open(2)'s (O_RDONLY, or
// O_WRONLY | O_APPEND | O_CREAT with `mode`). The open itself never blocks, so a
// FIFO or a device in the file's place (or a link to one) is refused with "not a
// regular file" instead of waited on; the descriptor returned blocks as usual.
Result<UniqueFd> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// Opens the regular file for appending, creating it (0666 before umask) when missing.
Result<UniqueFd> open_for_append(const std::string& path);

// Appends `line` and a line feed, creating the file (0666 before umask) when missing.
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
