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

#include "sys/process.hpp"

namespace harlune::remote {

// Keys are unique; a key keeps the place where it first appeared.
using EnvEntries = std::vector<std::pair<std::string, std::string>>;

// The pairs of one file, in line order (a key may repeat here).
EnvEntries parse_env_file_text(std::string_view text);

// Later values replace earlier ones in place; new keys go to the end.
void merge_env_entries(EnvEntries& entries, const EnvEntries& more);

// Reads the files in order (the first only when given; unreadable or non-UTF-8
// files are skipped), and sets on `command` every entry whose key the shell's
// environment lacks. Returns how many it set.
std::size_t load_env_files(sys::Command& command, const std::optional<std::filesystem::path>& models_override,
                           const std::filesystem::path& home_models, const std::filesystem::path& home_env);

}  // namespace harlune::remote
