#pragma once
// server.json: the gateway address and this installation's instance token.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlune::remote {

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

// Accepts an object (api_base required, instance_token optional, other members
// skipped) or an array [api_base, instance_token?]; both values must be strings.
Result<ServerConfig> parse_server_config(std::string_view text);

// The stored token, or empty text when the file, its JSON or the token is missing
// or the token is only white space.
std::string read_instance_token(const std::filesystem::path& path);

}  // namespace harlune::remote
