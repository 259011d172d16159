#pragma once
// The deep-link plugin's settings: the URL schemes the application handles.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace harlune::config {

class DeepLinkConfig {
 public:
  explicit DeepLinkConfig(std::vector<std::string> desktop_schemes);

  const std::vector<std::string>& desktop_schemes() const { return desktop_schemes_; }
  // The plugin settings map: {"deep-link": {"desktop": {"schemes": [...]}}}.
  const Json& plugin_settings() const { return plugin_settings_; }

 private:
  std::vector<std::string> desktop_schemes_;
  Json plugin_settings_;
};

DeepLinkConfig make_deep_link_config();

}  // namespace harlune::config
