#include "remote/env_files.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/text.hpp"
#include "sys/env.hpp"
#include "sys/files.hpp"

namespace harlune::remote {
namespace {

constexpr std::string_view kExportPrefix = "export ";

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
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (quoted) value = value.substr(1, value.size() - 2);
  if (value.empty()) return std::nullopt;
  return std::pair{std::string(key), std::string(value)};
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto text = sys::read_file(path.string());
  if (!text || lossy_utf8(*text) != *text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

EnvEntries parse_env_file_text(std::string_view text) {
  EnvEntries pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (auto pair = parse_env_line(text.substr(start, end - start))) pairs.push_back(std::move(*pair));
    start = end + 1;
  }
  return pairs;
}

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
                           const std::filesystem::path& home_models, const std::filesystem::path& home_env) {
  std::vector<std::filesystem::path> files;
  if (models_override) files.push_back(*models_override);
  files.push_back(home_models);
  files.push_back(home_env);

  EnvEntries entries;
  for (const auto& file : files) {
    if (const auto text = read_utf8_file(file)) merge_env_entries(entries, parse_env_file_text(*text));
  }

  std::size_t applied = 0;
  for (const auto& [key, value] : entries) {
    if (sys::env_present(key.c_str())) continue;
    command.env_changes.emplace_back(key, value);
    ++applied;
  }
  return applied;
}

}  // namespace harlune::remote
