#pragma once
// URLs and addresses as lines on standard error, connection.log and the
// diagnostics show them: without the secrets they may carry.

#include <string>
#include <string_view>

#include "url/url.hpp"

namespace harlune::remote {

// A URL as it may be printed: the password, every query value and the
// fragment replaced by "redacted"; the query's names kept.
std::string redact_url_secrets(const url::Url& link);

// An address or URL text with its password shown as "redacted", the rest as it
// is; text that does not parse as a URL is returned unchanged.
std::string redact_address(std::string_view text);

}  // namespace harlune::remote
