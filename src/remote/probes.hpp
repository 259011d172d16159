#pragma once
// HTTP checks of the gateway, each one run of /usr/bin/curl.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "remote/local_address.hpp"
#include "sys/process/process.hpp"

namespace harlune::remote {

// Takes ALL_PROXY, HTTP_PROXY, HTTPS_PROXY (both cases) out of the child's environment.
void remove_proxy_variables(sys::Command& command);

// /usr/bin/curl with `args` after "-q" (first, or curl reads the user's .curlrc)
// and "--globoff" (brackets and braces in a URL are the URL's own, not a list).
sys::Command curl_command(std::vector<std::string> args);

// Every "/" at the end removed, however many.
std::string without_trailing_slashes(std::string_view base);

// GET {base}/api/desktop/identity with this installation's token, only to the
// addresses of `route`. The header reaches curl on its standard input, so the
// token never shows in the process list.
sys::Command identity_probe_command(std::string_view base, std::string_view instance_token,
                                    const PinnedRoute& route);

// True when an engine of this installation answers at `base` (HTTP 200).
bool engine_answers_identity(std::string_view base, std::string_view instance_token, const PinnedRoute& route);

// A direct probe ignores every proxy; the other lets curl use the proxy
// variables it inherits.
sys::Command http_status_probe_command(std::string_view url, bool direct);

// Succeeds when the answer is 200, 401 or 403 (the gateway is up, signed in or not).
Result<void> probe_http_status(std::string_view url, bool direct);

}  // namespace harlune::remote
