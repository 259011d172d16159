#pragma once
// URLs, addresses and the gateway's replies as lines on standard error,
// connection.log and the diagnostics show them: without the secrets they may carry.

#include <cstddef>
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

// The text with the value of every secret key shown as "redacted", read as text
// since a reply may be cut or malformed: `"key": "value"` pairs (either quote, also
// backslash-escaped inside a JSON string; a value that is not a string up to its
// end) and `key=value` forms (a value up to a blank, "&", ",", ";", a quote or a
// bracket). A key is secret when a word of it (split at "_", "-", "." and
// lower-to-upper case changes) is token, secret, password, passwd or code, or
// their plural, in any case: "access_token", "clientSecret", "code".
// A value that is never closed is redacted to the end of the text.
std::string redact_secret_values(std::string_view text);

// How much of a reply's body a line quotes.
inline constexpr std::size_t kMaxQuotedBodyBytes = 512;

// A reply's body as a failure text quotes it: secrets redacted, cut after
// kMaxQuotedBodyBytes (at a character's start) with " [cut, {n} bytes in all]"
// (n the body's own size), control characters escaped, so it stays on one line.
std::string quoted_reply_body(std::string_view body);

}  // namespace harlune::remote
