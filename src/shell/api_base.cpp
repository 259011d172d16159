#include "shell/api_base.hpp"

#include "base/text.hpp"
#include "remote/probes.hpp"
#include "url/url.hpp"

namespace harlune {

Result<std::string> normalize_api_base(std::string_view text) {
  std::string address = remote::without_trailing_slashes(trim_unicode_white_space(text));
  if (address.empty()) return fail("api_base is empty");
  auto parsed = url::parse(address);
  if (!parsed) return fail("invalid api_base URL: " + parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return fail("api_base must be http or https");
  if (!parsed->has_host() || parsed->host().empty()) return fail("api_base must include a host");
  return address;
}

}  // namespace harlune
