/*
 * Splits an application/x-www-form-urlencoded string into name/value pairs. Each sequence between
 * '&' is cut at its first '=', and each side has '+' turned into a space, is percent-decoded, and
 * is then passed through lossy_utf8.
 */
#include <algorithm>

#include "base/json.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace harlune::url {
namespace {

std::string decode_form_text(std::string_view text) {
  std::string with_spaces(text);
  // Spaces are made before percent-decoding, so an encoded "%2B" still decodes to a literal '+'.
  std::replace(with_spaces.begin(), with_spaces.end(), '+', ' ');
  std::string bytes;
  bytes.reserve(with_spaces.size());
  append_percent_decoded(bytes, with_spaces);
  return lossy_utf8(bytes);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    // Empty sequences, as in "a=1&&b=2" or a trailing '&', add no pair; a sequence without '='
    // gets an empty value.
    if (sequence.empty()) continue;
    const std::size_t equals = sequence.find('=');
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
    pairs.emplace_back(decode_form_text(name), decode_form_text(value));
  }
  return pairs;
}

}  // namespace harlune::url
