#pragma once
// Who serves a page on this machine's loopback. Any local user may listen there, so a
// page on a loopback port is only ours while that port's listener is ours.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace harlune::platform {

enum class PageServer {
  Elsewhere,  // not an http or https page on a loopback host
  Ours,       // the port's listener belongs to `user` (sys::belongs_to_user: theirs or root's)
  NotOurs,    // another account's listener, or none any more
  Unknown,    // the owners of listening sockets cannot be read here
};

// "http://127.0.0.1:8766" for an http or https page on a loopback host, with the
// scheme's port when the URL names none; nothing for any other page.
std::optional<std::string> loopback_page_origin(std::string_view url);

PageServer loopback_page_server(std::string_view url, uid_t user, const std::string& proc_net = "/proc/net");

}  // namespace harlune::platform
