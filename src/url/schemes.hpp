/*
 * The special schemes and their default ports, with a lookup by exact, case-sensitive name; "file"
 * is special but has no default port.
 */
#pragma once
// The special schemes and their default ports.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace harlune::url {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

inline constexpr std::array<SpecialScheme, 6> special_schemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Linear search over the six entries; nullptr for a non-special scheme.
constexpr const SpecialScheme* find_special_scheme(std::string_view scheme) {
  for (const SpecialScheme& special : special_schemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

}  // namespace harlune::url
