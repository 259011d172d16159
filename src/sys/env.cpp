#include "sys/env.hpp"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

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

std::optional<std::string> user_database_home(uid_t uid) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  // The buffer grows until the entry fits; an entry beyond 1 MiB is no home anyone has.
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // A relative home would be one in whatever the working directory is.
  if (error != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') return std::nullopt;
  return std::string(entry.pw_dir);
}

}  // namespace harlune::sys
