#include "sys/env.hpp"

#include <cstdlib>

#include "base/json.hpp"

namespace harlune::sys {

std::optional<std::string> env_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_unicode(const char* name) {
  auto value = env_raw(name);
  if (!value || lossy_utf8(*value) != *value) return std::nullopt;
  return value;
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace harlune::sys
