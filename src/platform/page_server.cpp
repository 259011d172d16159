#include "platform/page_server.hpp"

#include "sys/listener_owner.hpp"
#include "url/url.hpp"

namespace harlune::platform {

PageServer loopback_page_server(std::string_view url, uid_t user, const std::string& proc_net) {
  const auto page = url::parse(url);
  if (!page || (page->scheme() != "http" && page->scheme() != "https") || !sys::is_loopback_host(page->host())) {
    return PageServer::Elsewhere;
  }
  switch (sys::listener_owner(page->host(), *page->port_or_known_default(), user, proc_net)) {
    case sys::ListenerOwner::Ours:
      return PageServer::Ours;
    case sys::ListenerOwner::Stranger:
    case sys::ListenerOwner::Nobody:
      return PageServer::NotOurs;
    case sys::ListenerOwner::Unknown:
      break;
  }
  return PageServer::Unknown;
}

}  // namespace harlune::platform
