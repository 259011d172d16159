#pragma once
// server.json: the gateway address and this installation's instance token.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlune::remote {

// A larger server.json is not read; it counts as one that does not parse.
inline constexpr std::size_t kServerJsonMaxBytes = 64 * 1024;
// A longer stored token, or one with control characters, cannot go into a header.
inline constexpr std::size_t kInstanceTokenMaxBytes = 256;

struct ServerConfig {
  std::string api_base;
  std::string instance_token;  // empty when the file has none
};

// The exact four-line form the file is written in.
std::string render_server_json(std::string_view api_base, std::string_view instance_token);

// Replaces the file atomically with mode 0600, since it holds the token: a
// failed write leaves the previous file as it was. The folder must exist.
Result<void> write_server_json(const std::filesystem::path& path, std::string_view api_base,
                               std::string_view instance_token);

// The file's text. Fails with "read server.json: …" when it cannot be read as
// UTF-8 text; nothing when it is larger than kServerJsonMaxBytes.
Result<std::optional<std::string>> read_server_json(const std::filesystem::path& path);

// Accepts an object (api_base required, instance_token optional, other members
// skipped) or an array [api_base, instance_token?]; both values must be strings.
Result<ServerConfig> parse_server_config(std::string_view text);

// The stored token, or empty text when the file, its JSON or the token is missing,
// the token is only white space, or it is not usable as a header value (control
// characters, more than kInstanceTokenMaxBytes).
std::string read_instance_token(const std::filesystem::path& path);

}  // namespace harlune::remote
