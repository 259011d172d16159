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
// since a reply may be cut or malformed. The forms: `"key": value`, with either
// quote, also backslash-escaped (JSON inside a JSON string), and `key=value`. A
// quoted value is redacted up to its closing quote (escaped quotes do not close
// it), an object or array inside its brackets, any other value up to a blank, a
// control character, "&", ",", ";", a quote or a bracket; a value that is never
// closed, to the end of the text. A key is secret when a word of it (split at "_",
// "-", "." and lower-to-upper case changes) is token, secret, password, passwd or
// code, or their plural, in any case: "access_token", "clientSecret", "code".
std::string redact_secret_values(std::string_view text);

// How much of a reply's body a line quotes.
inline constexpr std::size_t kMaxQuotedBodyBytes = 512;

// A reply's body as a failure text quotes it: secrets redacted, cut after
// kMaxQuotedBodyBytes (at a character's start) with " [cut, {n} bytes in all]"
// (n the body's own size), control characters escaped, so it stays on one line.
std::string quoted_reply_body(std::string_view body);

}  // namespace harlune::remote
