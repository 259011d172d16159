/*
 * Holds the deep-link schemes and the plugin settings derived from them, both fixed when the
 * object is built.
 */
#include "config/deep_link_config.hpp"

namespace harlune::config {

DeepLinkConfig::DeepLinkConfig(std::vector<std::string> desktop_schemes)
    : desktop_schemes_(std::move(desktop_schemes)),
      plugin_settings_(Json{{"deep-link", {{"desktop", {{"schemes", desktop_schemes_}}}}}}) {}

DeepLinkConfig make_deep_link_config() { return DeepLinkConfig({"harlune"}); }

}  // namespace harlune::config
