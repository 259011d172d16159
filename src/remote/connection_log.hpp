#pragma once
// connection.log: one line per engine event, "[seconds since 1970] message".

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlune::remote {

// Whole seconds since 1970, or "unknown" for a clock that reads earlier.
std::string connection_log_stamp(std::chrono::system_clock::time_point now);

// Creates `logs_dir` when missing and appends one stamped line to its
// connection.log, control characters of the message escaped. Callers ignore
// failures: a log must never stop an operation.
Result<void> append_connection_log(const std::filesystem::path& logs_dir, std::string_view message);

}  // namespace harlune::remote
