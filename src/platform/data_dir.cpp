#include "platform/data_dir.hpp"

#include <cstdlib>

namespace harlune::platform {

Result<std::string> resolve_data_dir(std::string_view identifier, const EnvLookup& env) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (auto data_home = env("XDG_DATA_HOME"); data_home && !data_home->empty() && data_home->front() == '/') {
    return *data_home + "/" + std::string(identifier);
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return *home + "/.local/share/" + std::string(identifier);
  }
  return fail("cannot find the data directory: neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace harlune::platform
