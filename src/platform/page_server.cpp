/*
 * Decides whether a URL is an http or https page on a loopback host, and either gives its origin
 * or asks who owns the listener on its port. Both entry points share loopback_page, so they agree
 * on which pages count.
 */
#include "platform/page_server.hpp"

#include "sys/net/listener_owner.hpp"
#include "url/url.hpp"

namespace harlune::platform {
namespace {

std::optional<url::Url> loopback_page(std::string_view url) {
  auto page = url::parse(url);
  if (!page || (page->scheme() != "http" && page->scheme() != "https") || !sys::is_loopback_host(page->host())) {
    return std::nullopt;
  }
  return std::move(*page);
}

}  // namespace

std::optional<std::string> loopback_page_origin(std::string_view url) {
  const auto page = loopback_page(url);
  if (!page) return std::nullopt;
  return std::string(page->scheme()) + "://" + std::string(page->host()) + ":" +
         std::to_string(*page->port_or_known_default());
}

PageServer loopback_page_server(std::string_view url, uid_t user, const std::string& proc_net) {
  const auto page = loopback_page(url);
  if (!page) return PageServer::Elsewhere;
  // Stranger and Nobody both map to NotOurs; only Unknown breaks out of the switch and reaches the
  // final return.
  switch (sys::listener_owner(page->host(), *page->port_or_known_default(), user, proc_net).owner) {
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
