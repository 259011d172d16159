#include "remote/redaction.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.hpp"
#include "url/ascii.hpp"
#include "url/percent_encoding.hpp"

namespace harlune::remote {
namespace {

constexpr std::string_view kRedacted = "redacted";
constexpr url::ByteSet kKeyBytes = url::code_points::ascii_alphanumeric.with("_-.");
constexpr url::ByteSet kKeyWordSeparators = url::ByteSet{}.with("_-.");
constexpr url::ByteSet kBlanks = url::ByteSet{}.with(" \t\r\n");
// Where a value without quotes ends: in a query, a header, a list or markup.
constexpr url::ByteSet kBareValueEnd = url::code_points::c0_control_or_space.with("\x7F&,;\"'<>()[]{}#\\");
constexpr std::array<std::string_view, 5> kSecretWords = {"token", "secret", "password", "passwd", "code"};

bool is_secret_word(std::string_view word) {
  std::string lower;
  url::append_ascii_lowercase(lower, word);
  const std::string_view singular = lower.ends_with('s') ? std::string_view(lower).substr(0, lower.size() - 1) : "";
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view secret) { return lower == secret || singular == secret; });
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// "access_token", "clientSecret", "user.password": a word of the key names a secret.
bool names_secret(std::string_view key) {
  std::size_t word_start = 0;
  for (std::size_t i = 1; i <= key.size(); ++i) {
    const bool word_ends =
        i == key.size() || kKeyWordSeparators.contains(key[i]) || (is_upper(key[i]) && is_lower(key[i - 1]));
    if (!word_ends) continue;
    if (is_secret_word(key.substr(word_start, i - word_start))) return true;
    word_start = i < key.size() && kKeyWordSeparators.contains(key[i]) ? i + 1 : i;
  }
  return false;
}

// The quote that starts at `at`: `"`, `'`, or `\"` (JSON inside a JSON string); empty when none does.
std::string_view quote_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  if (rest.starts_with("\\\"")) return rest.substr(0, 2);
  if (rest.starts_with('"') || rest.starts_with('\'')) return rest.substr(0, 1);
  return {};
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && kBlanks.contains(text[at])) ++at;
  return at;
}

// Where the value that begins at `at` inside `quote` closes: the text's end when it never does.
std::size_t quoted_value_end(std::string_view text, std::size_t at, std::string_view quote) {
  if (quote.size() > 1) return std::min(text.find(quote, at), text.size());
  for (; at < text.size() && text[at] != quote.front(); ++at) {
    if (text[at] == '\\') ++at;  // an escaped quote does not close the value
  }
  return std::min(at, text.size());
}

// Where the object or array that opens at `at` closes; the text's end when it never does.
std::size_t bracketed_value_end(std::string_view text, std::size_t at) {
  int depth = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      at = quoted_value_end(text, at + 1, "\"");
    } else if (c == '\\') {
      ++at;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return at;
    }
  }
  return text.size();
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// What stands for the value given to the key that ends at `key_end`, in `"key": value`
// or `key=value`: inside its quotes or brackets, or up to its end.
std::optional<Span> value_of_key(std::string_view text, std::size_t key_end) {
  const std::string_view key_quote = quote_at(text, key_end);
  std::size_t at = skip_blanks(text, key_end + key_quote.size());
  const bool assigned = at < text.size() && (text[at] == '=' || (text[at] == ':' && !key_quote.empty()));
  if (!assigned) return std::nullopt;
  at = skip_blanks(text, at + 1);
  if (const std::string_view quote = quote_at(text, at); !quote.empty()) {
    const std::size_t begin = at + quote.size();
    return Span{begin, quoted_value_end(text, begin, quote)};
  }
  if (at < text.size() && (text[at] == '{' || text[at] == '[')) return Span{at + 1, bracketed_value_end(text, at)};
  std::size_t end = at;
  while (end < text.size() && !kBareValueEnd.contains(text[end])) ++end;
  return Span{at, end};
}

// "a=1&b&c=" → "a=redacted&b&c=redacted".
std::string redact_query_values(std::string_view query) {
  std::string text;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t equals = piece.find('=');
    text.append(piece.substr(0, equals));
    if (equals != std::string_view::npos) text.append("=redacted");
    if (amp == std::string_view::npos) return text;
    text.push_back('&');
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string redact_url_secrets(const url::Url& link) {
  const std::string& href = link.href();
  // The parts are views into the serialisation.
  const auto offset = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - href.data()); };
  std::string text;
  std::size_t copied = 0;
  const auto replace = [&](std::string_view part, std::string_view with) {
    text.append(href, copied, offset(part) - copied);
    text.append(with);
    copied = offset(part) + part.size();
  };
  if (!link.password().empty()) replace(link.password(), "redacted");
  if (const auto query = link.query(); query && !query->empty()) replace(*query, redact_query_values(*query));
  if (const auto fragment = link.fragment(); fragment && !fragment->empty()) replace(*fragment, "redacted");
  text.append(href, copied);
  return text;
}

std::string redact_address(std::string_view text) {
  const auto parsed = url::parse(text);
  if (!parsed || parsed->password().empty()) return std::string(text);
  const std::string& href = parsed->href();
  // A stored address is the serialisation without its trailing "/": the password
  // then sits at the same place in both.
  if (!href.starts_with(text)) return redact_url_secrets(*parsed);
  const auto password_at = static_cast<std::size_t>(parsed->password().data() - href.data());
  return std::string(text.substr(0, password_at)) + "redacted" +
         std::string(text.substr(password_at + parsed->password().size()));
}

std::string redact_secret_values(std::string_view text) {
  std::string redacted;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!kKeyBytes.contains(text[at])) {
      ++at;
      continue;
    }
    const std::size_t key_begin = at;
    while (at < text.size() && kKeyBytes.contains(text[at])) ++at;
    if (!names_secret(text.substr(key_begin, at - key_begin))) continue;
    const auto value = value_of_key(text, at);
    if (!value) continue;
    redacted.append(text.substr(copied, value->begin - copied));
    redacted.append(kRedacted);
    copied = at = value->end;
  }
  redacted.append(text.substr(copied));
  return redacted;
}

std::string quoted_reply_body(std::string_view body) {
  const std::string redacted = redact_secret_values(body);
  if (redacted.size() <= kMaxQuotedBodyBytes) return escape_control_characters(redacted);
  std::size_t cut = kMaxQuotedBodyBytes;
  // Not inside a character: a UTF-8 continuation byte is 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(redacted[cut]) & 0xC0) == 0x80) --cut;
  return escape_control_characters(std::string_view(redacted).substr(0, cut)) + " [cut, " +
         std::to_string(body.size()) + " bytes in all]";
}

}  // namespace harlune::remote
