/*
 * Takes the directory from an absolute XDG_DATA_HOME, or else from HOME or the user-database home
 * followed by .local/share. It fails only when none of these gives a value.
 */
#include "platform/data_dir.hpp"

namespace harlune::platform {

Result<std::string> resolve_data_dir(std::string_view identifier, const EnvLookup& env,
                                     const HomeLookup& user_database_home) {
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
  if (auto data_home = env("XDG_DATA_HOME"); data_home && !data_home->empty() && data_home->front() == '/') {
    return *data_home + "/" + std::string(identifier);
  }
  auto home = env("HOME");
  // An empty HOME counts as unset, so the user database is asked then as well.
  if (!home || home->empty()) home = user_database_home();
  if (home) return *home + "/.local/share/" + std::string(identifier);
  return fail("cannot find the data directory: neither XDG_DATA_HOME nor HOME is set, and the user database names "
              "no home folder");
}

}  // namespace harlune::platform
