#pragma once
// File helpers. Every error is the system's text alone, "<strerror> (os error N)",
// so callers can put it into their own messages.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

// Creates the directory and its missing parents with `mode` (before the umask).
// An existing directory is fine.
Result<void> create_dirs(const std::string& path, mode_t mode = 0777);

// Opens the file for appending, creating it (0666 before umask) when missing.
Result<UniqueFd> open_for_append(const std::string& path);

// Appends `line` and a line feed, creating the file (0666 before umask) when missing.
// The file is opened, written with one write and closed on every call.
Result<void> append_line(const std::string& path, std::string_view line);
// The same on a file the caller opened (with open_for_append); closes it.
Result<void> append_line(UniqueFd file, std::string_view line);

Result<std::string> read_file(const std::string& path);

// Replaces the file atomically: writes a temporary file in the same directory
// with exactly `mode` (the umask does not apply), flushes it to disk, renames it
// over `path` and flushes the directory. On failure the old file is untouched
// and no temporary file is left behind.
Result<void> replace_file_atomically(const std::string& path, std::string_view content,
                                     mode_t mode);

}  // namespace harlune::sys
