/*
 * Turns a URL pattern constructor string into one glob per component and tests URLs against them.
 * compile first rejects unsupported syntax, then splits the text by hand into protocol, hostname,
 * port, pathname, search and hash. It canonicalises each part the way a URL would serialise it:
 * the scheme is lowercased, a host without "*" goes through parse_host, a default port is dropped,
 * and the literal text of path, search and hash is percent-encoded around each "*". matches turns
 * the URL's port into text and wildcard-matches every stored glob against the URL's serialised
 * component. A leading "*." on the host is handled separately in hostname_matches.
 */
#include "url/url_pattern.hpp"

#include <algorithm>
#include <charconv>

#include "base/wildcard.hpp"
#include "url/ascii.hpp"
#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/schemes.hpp"

namespace harlune::url {
namespace {

// Pattern syntax beyond "*" that the subset leaves out: escapes, groups, regular
// expressions and the "+" modifier. ":" (named groups) and "*?" are checked separately.
constexpr std::string_view unsupported_syntax = "\\{}()+";

// Applies `canonicalize` to each literal piece between the "*"s of `pattern`.
template <class Canonicalize>
void canonicalize_literals(std::string_view pattern, std::string& out, Canonicalize canonicalize) {
  // Each pass hands the text before the next "*" to canonicalize and then copies the star through
  // unchanged. For "/a*b" that is "/a", then "*", then "b". A trailing star leaves an empty last
  // piece, which canonicalize still receives.
  while (true) {
    const std::size_t star = pattern.find('*');
    canonicalize(pattern.substr(0, star), out);
    if (star == std::string_view::npos) return;
    out.push_back('*');
    pattern.remove_prefix(star + 1);
  }
}

// Only the text between stars is percent-encoded, so a "*" never passes through
// append_percent_encoded and keeps its wildcard meaning.
std::string encode_literals(std::string_view pattern, const ByteSet& set) {
  std::string out;
  canonicalize_literals(pattern, out, [&](std::string_view piece, std::string& text) {
    append_percent_encoded(text, piece, set);
  });
  return out;
}

Result<std::string> canonical_protocol(std::string_view protocol) {
  // The first character must be an ASCII letter or "*", and every character must be a scheme code
  // point or "*". An empty scheme is rejected.
  const bool valid = !protocol.empty() &&
                     (protocol[0] == '*' || code_points::ascii_alpha.contains(protocol[0])) &&
                     std::all_of(protocol.begin(), protocol.end(),
                                 [](char c) { return c == '*' || code_points::scheme.contains(c); });
  if (!valid) return fail("invalid scheme \"" + std::string(protocol) + "\"");
  std::string out;
  append_ascii_lowercase(out, protocol);
  return out;
}

Result<std::string> canonical_hostname(std::string_view hostname, std::string_view protocol) {
  const SpecialScheme* special = find_special_scheme(protocol);
  // A scheme containing "*", such as "http*", could match a special scheme, so the stricter host
  // rules of special schemes apply to it.
  const bool treat_as_special = special != nullptr || protocol.find('*') != std::string_view::npos;
  if (hostname.empty()) {
    // An empty host is allowed for non-special schemes and for exactly "file"; it fails for any
    // other special or wildcard scheme.
    if (treat_as_special && protocol != "file") return fail("empty host");
    return std::string();
  }
  std::string out;
  if (hostname.find('*') == std::string_view::npos) {
    // Without a star the host goes through the same host parser a URL uses, so the pattern host
    // serialises exactly as the URL host will.
    const ParseStatus status = parse_host(hostname, !treat_as_special, out);
    if (status != ParseStatus::ok) return fail(std::string(error_text(status)));
    return out;
  }
  // A host with "*" can't be parsed as a real host. It is accepted only as ASCII free of forbidden
  // domain code points other than "*", and it is lowercased with no further normalisation.
  const bool plain = std::none_of(hostname.begin(), hostname.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c != '*' && code_points::forbidden_domain.contains(c));
  });
  if (!plain) return fail("a host with \"*\" must otherwise be plain ASCII");
  append_ascii_lowercase(out, hostname);
  return out;
}

Result<std::string> canonical_port(std::string_view port, std::string_view protocol) {
  // An empty port passes this check and is returned as empty just below.
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c == '*' || code_points::ascii_digit.contains(c); })) {
    return fail("invalid port \"" + std::string(port) + "\"");
  }
  // An empty port stays empty, so it matches only a URL whose serialised port is empty; a port
  // with "*" is kept verbatim as a glob.
  if (port.empty() || port.find('*') != std::string_view::npos) return std::string(port);
  std::uint16_t number = 0;
  // Parsing into uint16_t makes values above 65535 fail: for example, "70000" gives
  // result_out_of_range and becomes invalid_port.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (error != std::errc() || end != port.data() + port.size()) {
    return fail(std::string(error_text(ParseStatus::invalid_port)));
  }
  // URLs drop a default port, so the pattern does too.
  if (number == default_port(protocol)) return std::string();
  // Re-serialising drops leading zeros, so "0080" becomes "80", or "" if the scheme's default port
  // is 80.
  return std::to_string(number);
}

// An empty component becomes "*", so it matches anything. The hostname and port don't pass through
// here, so an empty port keeps matching only the empty port text.
std::string or_wildcard(std::string component) { return component.empty() ? "*" : component; }

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view constructor_string) {
  std::string_view text = constructor_string;
  // This check runs on the whole string before any splitting, so the offending character is
  // reported wherever it appears.
  if (const std::size_t bad = text.find_first_of(unsupported_syntax); bad != std::string_view::npos) {
    return fail("pattern syntax \"" + std::string(1, text[bad]) + "\" is not supported");
  }
  if (text.find("*?") != std::string_view::npos) return fail("pattern modifier \"?\" is not supported");
  // The scheme ends at the first ":"; the port colon and any named-group colons come later.
  const std::size_t scheme_end = text.find(':');
  if (scheme_end == std::string_view::npos) return fail("a URL pattern starts with a scheme and \":\"");

  UrlPattern pattern;
  pattern.source_text_ = std::string(constructor_string);
  auto protocol = canonical_protocol(text.substr(0, scheme_end));
  if (!protocol) return std::move(protocol).take_error();
  pattern.protocol_ = std::move(protocol).value();
  text.remove_prefix(scheme_end + 1);

  const bool has_authority = text.starts_with("//");
  std::string_view hostname, port;
  if (has_authority) {
    text.remove_prefix(2);
    // The authority runs up to the first "/", "?" or "#", or to the end of the text if none
    // follows.
    const std::size_t authority_end = std::min(text.find_first_of("/?#"), text.size());
    const std::string_view authority = text.substr(0, authority_end);
    text.remove_prefix(authority_end);
    if (authority.find('@') != std::string_view::npos) return fail("user name and password are not supported");
    // The first ":" in the authority separates the host from the port text.
    const std::size_t port_colon = authority.find(':');
    hostname = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  // The path runs up to "?" or "#"; with no authority it is the whole rest after the scheme.
  const std::size_t path_end = std::min(text.find_first_of("?#"), text.size());
  const std::string_view pathname = text.substr(0, path_end);
  text.remove_prefix(path_end);
  std::string_view search, hash;
  if (text.starts_with('?')) {
    const std::size_t search_end = std::min(text.find('#'), text.size());
    // The leading "?" is left out of the search, and the "#" and everything after it remain for
    // the hash.
    search = text.substr(1, search_end - 1);
    text.remove_prefix(search_end);
  }
  if (text.starts_with('#')) hash = text.substr(1);
  for (std::string_view component : {hostname, port, pathname, search, hash}) {
    if (component.find(':') != std::string_view::npos) return fail("named groups (\":name\") are not supported");
  }

  // "*.example.com" sets the flag and keeps "example.com", which is then canonicalised like an
  // ordinary host.
  if (hostname.starts_with("*.")) {
    pattern.any_subdomain_of_hostname_ = true;
    hostname.remove_prefix(2);
  }
  auto canonical_host = canonical_hostname(hostname, pattern.protocol_);
  if (!canonical_host) return std::move(canonical_host).take_error();
  pattern.hostname_ = std::move(canonical_host).value();
  auto canonical = canonical_port(port, pattern.protocol_);
  if (!canonical) return std::move(canonical).take_error();
  pattern.port_ = std::move(canonical).value();

  const bool special = find_special_scheme(pattern.protocol_) != nullptr;
  // Paths under an authority or a special scheme use the path encode set; other paths are opaque
  // and only C0 controls are encoded.
  const ByteSet& path_set = has_authority || special ? percent_encode_sets::path : percent_encode_sets::c0_control;
  // A bare "/" path is widened to "*", like an absent path.
  pattern.pathname_ = pathname == "/" ? "*" : or_wildcard(encode_literals(pathname, path_set));
  pattern.search_ = or_wildcard(
      encode_literals(search, special ? percent_encode_sets::special_query : percent_encode_sets::query));
  pattern.hash_ = or_wildcard(encode_literals(hash, percent_encode_sets::fragment));
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  // Eight bytes hold the at most five digits of a uint16_t. Without a port the text stays empty,
  // so only a port glob of "" or "*" matches.
  char port_text[8];
  const auto port = url.port();
  const char* port_end = port ? std::to_chars(port_text, port_text + sizeof port_text, *port).ptr : port_text;
  // A missing query or fragment is compared as the empty string, so an empty-text glob can match
  // it.
  return wildcard_match(protocol_, url.scheme()) && hostname_matches(url.host()) &&
         wildcard_match(port_, std::string_view(port_text, static_cast<std::size_t>(port_end - port_text))) &&
         wildcard_match(pathname_, url.pathname()) && wildcard_match(search_, url.query().value_or("")) &&
         wildcard_match(hash_, url.fragment().value_or(""));
}

bool UrlPattern::hostname_matches(std::string_view hostname) const {
  // Without the "*." prefix the host is a plain glob over the whole name.
  if (!any_subdomain_of_hostname_) return wildcard_match(hostname_, hostname);
  // One or more non-empty labels, a dot, then the rest of the pattern.
  for (std::size_t dot = hostname.find('.'); dot != std::string_view::npos; dot = hostname.find('.', dot + 1)) {
    // Each dot is tried in turn: the text before it must be non-empty labels and the text after it
    // must match. For "a.b.example.com" against "example.com", the dot at index 3 leaves
    // "example.com". For "example.com" itself, only "com" is left, so the bare name never matches.
    const std::string_view labels = hostname.substr(0, dot);
    const bool has_empty_label =
        labels.empty() || labels.front() == '.' || labels.back() == '.' || labels.find("..") != std::string_view::npos;
    if (has_empty_label) continue;
    if (wildcard_match(hostname_, hostname.substr(dot + 1))) return true;
  }
  return false;
}

}  // namespace harlune::url
