#pragma once
// Domain to ASCII for domains that hold non-ASCII text: UTS #46 ToASCII with the URL
// Standard's non-strict options, label by label through libidn2.

#include <string>
#include <string_view>

namespace harlune::url {

// Appends the ASCII form of `domain` (UTF-8) to `out`; false when the domain is invalid.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace harlune::url
