/*
 * Parses MAJOR.MINOR.PATCH with optional pre-release and build parts into a SemanticVersion. It
 * works from the right: first the build metadata after the first '+', then the pre-release after
 * the first '-' in what remains, then the three dotted numbers. One splitter handles both
 * identifier lists; they differ only in whether numeric identifiers may have leading zeros. Every
 * failure quotes the whole input ahead of the reason.
 */
#include "config/semantic_version.hpp"

#include <charconv>
#include <optional>

namespace harlune::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric part: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are rejected before from_chars runs: "0" passes, "01" fails. A value above
  // 18446744073709551615 fails through the error code from from_chars.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on '.'; fails on an empty or ill-formed identifier. Numeric pre-release
// identifiers must not carry leading zeros; build identifiers may.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_without_leading_zero,
                                                   std::string_view what) {
  std::vector<std::string> identifiers;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view identifier = text.substr(0, dot);
    // Empty pieces come from a leading, trailing or doubled dot, as in "rc..1", and from an empty
    // list, as in "1.2.3-".
    if (identifier.empty()) return fail("empty " + std::string(what) + " identifier");
    for (char c : identifier) {
      if (!is_identifier_char(c)) return fail("invalid character in " + std::string(what) + " identifier");
    }
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') {
      return fail("numeric " + std::string(what) + " identifier with a leading zero");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto failure = [&](std::string_view reason) {
    return fail("\"" + std::string(text) + "\" is not a semantic version: " + std::string(reason));
  };
  SemanticVersion version;
  std::string_view rest = text;

  // Build is cut off first so that a '-' inside build metadata, as in "1.0.0+x-y", is not taken as
  // the start of a pre-release. For example, "1.0.0-rc.1+b.01" gives the build {"b", "01"} and
  // leaves "1.0.0-rc.1".
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), false, "build");
    if (!build) return failure(build.error());
    version.build = std::move(build).value();
    rest = rest.substr(0, plus);
  }
  if (std::size_t hyphen = rest.find('-'); hyphen != std::string_view::npos) {
    auto pre_release = parse_identifiers(rest.substr(hyphen + 1), true, "pre-release");
    if (!pre_release) return failure(pre_release.error());
    version.pre_release = std::move(pre_release).value();
    rest = rest.substr(0, hyphen);
  }

  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return failure("expected three numbers separated by dots");
    auto number = parse_number(rest.substr(0, dot));
    if (!number) return failure("each of major, minor and patch must be a number without leading zeros");
    *parts[i] = *number;
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

}  // namespace harlune::config
