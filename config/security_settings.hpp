#pragma once
// How pages are protected and what page-side API they get.

#include <optional>
#include <string>

namespace harlune::config {

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: pages are served without one
  bool freeze_prototype = false;
  bool global_page_api = true;  // the page API objects are globals of every page of window `main`
  bool asset_protocol_enabled = false;
  bool isolation_page = false;
};

}  // namespace harlune::config
