/*
 * Reads KEY=value env files and adds their settings to the engine's launch command. parse_env_line
 * reads one line, parse_env_file_text splits a text into lines and sorts the pairs into accepted
 * and refused, and merge_env_entries folds each file's pairs into one ordered list in which later
 * values win. load_env_files reads the files in order, logs what it skips, and sets only keys the
 * shell's environment lacks.
 */
#include "remote/env_files.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/text.hpp"
#include "remote/connection_log.hpp"
#include "sys/env.hpp"
#include "sys/files/files.hpp"

namespace harlune::remote {
namespace {

constexpr std::string_view kExportPrefix = "export ";

// A line such as `export  API_KEY = "abc"` gives API_KEY and abc. Only the first '=' splits, so
// A=b=c gives the value b=c, and a '#' after the value stays part of it. An empty value, also
// after unquoting `""`, drops the line.
std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  line = trim_unicode_white_space(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.size() >= kExportPrefix.size() && line.starts_with(kExportPrefix)) {
    line = trim_unicode_white_space(line.substr(kExportPrefix.size()));
  }
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trim_unicode_white_space(line.substr(0, equals));
  std::string_view value = trim_unicode_white_space(line.substr(equals + 1));
  if (key.empty() || value.empty()) return std::nullopt;
  // Quotes are removed only when the same quote opens and closes the value, so `"abc` keeps its
  // quote; nothing inside is unescaped.
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (quoted) value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::pair{std::string(key), std::string(value)};
}

// Why the engine's environment cannot take the pair, if it cannot: a NUL byte
// would end the text early, a huge value makes the launch itself fail.
std::optional<std::string> refusal_reason(const std::pair<std::string, std::string>& pair) {
  // A C string ends at its first NUL, so such a key or value would reach the environment cut
  // short.
  if (pair.first.find('\0') != std::string::npos || pair.second.find('\0') != std::string::npos) {
    return "NUL byte in the key or value";
  }
  if (pair.second.size() > kEnvValueMaxBytes) {
    return "value longer than " + std::to_string(kEnvValueMaxBytes) + " bytes";
  }
  return std::nullopt;
}

}  // namespace

EnvFileEntries parse_env_file_text(std::string_view text) {
  EnvFileEntries parsed;
  std::size_t start = 0;
  for (std::size_t line_number = 1; start <= text.size(); ++line_number) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (auto pair = parse_env_line(text.substr(start, end - start))) {
      if (auto reason = refusal_reason(*pair)) {
        parsed.refused.push_back({line_number, std::move(*reason)});
      } else {
        parsed.entries.push_back(std::move(*pair));
      }
    }
    start = end + 1;
  }
  return parsed;
}

// The search is linear per key. Within one file, a repeated key goes through this merge as well,
// so its last line wins.
void merge_env_entries(EnvEntries& entries, const EnvEntries& more) {
  for (const auto& [key, value] : more) {
    const auto existing = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (existing != entries.end()) {
      existing->second = value;
    } else {
      entries.emplace_back(key, value);
    }
  }
}

std::size_t load_env_files(sys::Command& command, const std::optional<std::filesystem::path>& models_override,
                           const std::filesystem::path& home_models, const std::filesystem::path& home_env,
                           const std::filesystem::path& logs_dir) {
  std::vector<std::filesystem::path> files;
  if (models_override) files.push_back(*models_override);
  files.push_back(home_models);
  files.push_back(home_env);

  EnvEntries entries;
  for (const auto& file : files) {
    // A file that cannot be read, as a missing one, is skipped without a log line.
    const auto read = sys::read_file(file.string(), kEnvFileMaxBytes);
    if (!read) continue;
    const std::string file_name = "env file " + lossy_utf8(file.string());
    if (read->too_large) {
      (void)append_connection_log(logs_dir, file_name + " skipped: larger than " +
                                                std::to_string(kEnvFileMaxBytes) + " bytes");
      continue;
    }
    // Lossy conversion changes only invalid UTF-8, so any difference means the file is not UTF-8
    // and it is skipped unlogged.
    if (lossy_utf8(read->bytes) != read->bytes) continue;
    const EnvFileEntries parsed = parse_env_file_text(read->bytes);
    for (const auto& refused : parsed.refused) {
      (void)append_connection_log(logs_dir, file_name + " line " + std::to_string(refused.line_number) +
                                                " skipped: " + refused.reason);
    }
    merge_env_entries(entries, parsed.entries);
  }

  std::size_t applied = 0;
  for (const auto& [key, value] : entries) {
    // The shell's own value always wins; only the entries actually set are counted.
    if (sys::env_present(key.c_str())) continue;
    command.env_changes.emplace_back(key, value);
    ++applied;
  }
  return applied;
}

}  // namespace harlune::remote
