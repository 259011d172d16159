#include "remote/redaction.hpp"

namespace harlune::remote {
namespace {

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

}  // namespace harlune::remote
