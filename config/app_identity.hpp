#pragma once
// Who the application is: the texts the platform reports as package information
// and from which it names the per-user data directory.

#include <string>

#include "config/semantic_version.hpp"

namespace harlune::config {

struct AppIdentity {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;  // `version`, parsed
  std::string identifier;            // names the per-user data directory
  std::string package_name;
  std::string authors;
  std::string description;
  std::string source_package_name;
};

// Throws BuiltinConfigError if the built-in version text does not parse.
AppIdentity make_app_identity();

}  // namespace harlune::config
