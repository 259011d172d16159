#pragma once
// The proxies of the web view. Loopback (localhost, 127.0.0.0/8, ::1) never goes
// through one; other hosts use the proxy the environment names, as the desktop's
// resolver (libproxy) reads it, or else the desktop's own settings.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sys/env.hpp"

namespace harlune::platform {

struct WebProxySettings {
  enum class Mode {
    Desktop,      // no proxy variable set: the desktop's resolver decides
    Environment,  // the proxies below, none for `ignore_hosts`
  };
  Mode mode = Mode::Desktop;
  std::string default_proxy;  // every scheme, from http_proxy; empty: direct
  std::string https_proxy;    // https, from https_proxy; empty: the default
  std::vector<std::string> ignore_hosts;  // the loopback hosts, then the entries of no_proxy
};

using sys::EnvLookup;

WebProxySettings web_proxy_settings(const EnvLookup& env);

}  // namespace harlune::platform
