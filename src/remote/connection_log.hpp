#pragma once
// connection.log: one line per engine event, "[seconds since 1970] message".

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlune::remote {

// A longer line is cut to this many bytes, its end replaced by the cut marker.
inline constexpr std::size_t kConnectionLogLineMax = 4096;
inline constexpr std::string_view kConnectionLogCutMarker = " …[line cut]";
// From this size on, the next line first moves connection.log to connection.log.1.
inline constexpr off_t kConnectionLogRotateAt = 1 << 20;

// Whole seconds since 1970, or "unknown" for a clock that reads earlier.
std::string connection_log_stamp(std::chrono::system_clock::time_point now);

// Creates `logs_dir` (0700) when missing and appends one stamped line to its
// connection.log (0600), control characters of the message escaped and the line
// cut at kConnectionLogLineMax. Callers ignore failures: a log must never stop an
// operation.
Result<void> append_connection_log(const std::filesystem::path& logs_dir, std::string_view message);

}  // namespace harlune::remote
