#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace harlune::sys {

// Creates the directory and its missing parents with `mode` (before the umask).
Result<void> create_dirs(const std::string& path, mode_t mode = 0777);

// Appends `line` and a line feed, creating the file (0666 before umask) when missing.
Result<void> append_line(const std::string& path, std::string_view line);

Result<std::string> read_file(const std::string& path);

// Replaces the file atomically: writes a temporary file in the same directory
// with `mode`, flushes it to disk, renames it over `path`.
Result<void> replace_file_atomically(const std::string& path, std::string_view content,
                                     mode_t mode);

}  // namespace harlune::sys
