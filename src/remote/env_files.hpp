#pragma once
// The engine home's .env.models and .env files: KEY=value lines that fill in
// the engine's environment where the shell's own environment is silent.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/process/process.hpp"

namespace harlune::remote {

// Keys are unique; a key keeps the place where it first appeared.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// Limits on what an env file may hand the engine: a larger file is skipped whole,
// a longer value skips its line.
inline constexpr std::size_t kEnvFileMaxBytes = 1024 * 1024;
inline constexpr std::size_t kEnvValueMaxBytes = 32 * 1024;

// A line that holds a setting the engine's environment cannot take; the reason
// never quotes the value.
struct RefusedEnvLine {
  std::size_t line_number;  // from 1
  std::string reason;
  bool operator==(const RefusedEnvLine&) const = default;
};

struct EnvFileEntries {
  EnvEntries entries;  // in line order (a key may repeat here)
  std::vector<RefusedEnvLine> refused;
};

// The pairs of one file. A key or value with a NUL byte, or a value longer than
// kEnvValueMaxBytes, is refused like a malformed line, but noted.
EnvFileEntries parse_env_file_text(std::string_view text);

// Later values replace earlier ones in place; new keys go to the end.
void merge_env_entries(EnvEntries& entries, const EnvEntries& more);

// Reads the files in order (the first only when given; unreadable or non-UTF-8
// files are skipped), and sets on `command` every entry whose key the shell's
// environment lacks. Returns how many it set. A file larger than kEnvFileMaxBytes,
// and each refused line, gets a connection.log line in `logs_dir`.
std::size_t load_env_files(sys::Command& command, const std::optional<std::filesystem::path>& models_override,
                           const std::filesystem::path& home_models, const std::filesystem::path& home_env,
                           const std::filesystem::path& logs_dir);

}  // namespace harlune::remote
